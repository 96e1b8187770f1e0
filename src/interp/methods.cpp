// The built-in methods of str, list and map values, and the interpreter's
// entry into the standard modules.
//
// Strings are immutable, so every string method builds a new value; text is
// indexed by code point, and ASCII text (the common case, cached on the
// string) takes byte-wise fast paths. List methods work on a snapshot of the
// elements whenever user code runs in between, so a callback that changes
// the list never changes what the method iterates.
#include "interp/methods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/symbols.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "interp/interp.h"
#include "interp/member_index.h"
#include "runtime/equality.h"
#include "base/messages.h"

namespace kelvo {

namespace {

// ---- text helpers ----

std::string no_method(const char* kind, std::string_view name) {
  return std::string(kind) + " has no method " + std::string(name);
}

// A piece of a string: when the whole is ASCII so is the piece, and the
// new value skips the scan for non-ASCII bytes.
Value piece(bool ascii, std::string_view t) { return ascii ? Value::str_ascii(t) : Value::str(t); }

// Every byte 1: multiplied by a byte, that byte in all eight places.
constexpr uint64_t kOnes = 0x0101010101010101ULL;

// Full Unicode case mapping; ASCII text maps byte by byte.
Value case_map(const Value& recv, bool upper) {
  const StrObj& s = *recv.str_obj();
  if (s.ascii) {
    // Flips bit 5 of each letter of the other case, eight bytes at a time:
    // with every byte below 0x80, adding 0x80 - first sets a byte's high bit
    // exactly when it is >= first, and no sum carries into the next byte.
    const size_t n = s.size();
    StrObj* o = StrObj::make_uninit(n, true, n);
    char* out = o->fill();
    std::memcpy(out, s.data(), n);
    const uint64_t first = upper ? 'a' : 'A';
    const uint64_t from = (0x80 - first) * kOnes;
    const uint64_t past = (0x80 - (first + 26)) * kOnes;
    const uint64_t high = 0x80 * kOnes;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, out + i, 8);
      w ^= (((w + from) & ~(w + past)) & high) >> 2;
      std::memcpy(out + i, &w, 8);
    }
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      if (static_cast<unsigned char>(c - first) < 26) out[i] = static_cast<char>(c ^ 0x20);
    }
    return Value::adopt(Value::Str, o);
  }
  std::string out;
  if (!unicode::case_map(s.text(), upper, out)) return recv;
  return Value::str(std::move(out));
}

size_t cp_index(const StrObj& s, size_t byte_at) {
  return s.ascii ? byte_at : utf8::count(std::string_view(s.text()).substr(0, byte_at));
}

// Faults before a list built from a string passes the longest list.
void make_room(Host& h, uint64_t items) {
  if (!list_fits(items)) h.fault(msg::kListTooLarge);
}

ValueArray chars_of(Host& h, const StrObj& s) {
  make_room(h, s.cps());
  ValueArray out;
  out.reserve(s.cps());
  if (s.ascii) {
    for (char c : s.text()) out.push_back(Value::ascii_char(c));
    return out;
  }
  const std::string_view text = s.text();
  for (size_t at = 0; at < text.size();) {
    const size_t from = at;
    at = utf8::next(text, at);
    out.push_back(s.char_at(from, at));
  }
  return out;
}

// The bytes of `w` equal to the byte repeated in `pattern`, as the high bit
// of each byte: a byte of w ^ pattern is zero exactly where they are equal,
// and adding 0x7F to its low seven bits sets its high bit exactly when it is
// not zero, with no carry into the next byte.
uint64_t matching_bytes(uint64_t w, uint64_t pattern) {
  constexpr uint64_t low7 = 0x7F * kOnes;
  const uint64_t x = w ^ pattern;
  return ~(((x & low7) + low7) | x) & ~low7;
}

// How many bytes of `s` are `c`, eight at a time.
size_t count_byte(std::string_view s, char c) {
  const uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  size_t n = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    n += static_cast<size_t>(((matching_bytes(w, pattern) >> 7) * kOnes) >> 56);
  }
  for (; i < s.size(); ++i) n += s[i] == c;
  return n;
}

ValueArray split_at(Host& h, const StrObj& so, std::string_view sep) {
  const std::string_view s = so.text();
  const bool ascii = so.ascii;
  if (sep.empty()) {
    make_room(h, so.cps() + 2);
    ValueArray out = chars_of(h, so);
    out.insert(out.begin(), Value::str(std::string()));
    out.push_back(Value::str(std::string()));
    return out;
  }
  ValueArray out;
  if (sep.size() == 1) {
    // The common case: counting first sizes the list in one allocation.
    const char c = sep[0];
    const size_t n = count_byte(s, c) + 1;
    make_room(h, n);
    out.reserve(n);
    size_t from = 0;
    for (size_t at; (at = s.find(c, from)) != std::string_view::npos; from = at + 1)
      out.push_back(piece(ascii, s.substr(from, at - from)));
    out.push_back(piece(ascii, s.substr(from)));
    return out;
  }
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size()) {
    if (out.size() == kMaxListItems) make_room(h, out.size() + 1);
    out.push_back(piece(ascii, s.substr(from, at - from)));
  }
  out.push_back(piece(ascii, s.substr(from)));
  return out;
}

// How many times `old` (not empty) occurs in `s`, without overlaps.
size_t occurrences(std::string_view s, std::string_view old) {
  if (old.size() == 1) return count_byte(s, old[0]);
  size_t n = 0;
  for (size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, at + old.size()))
    ++n;
  return n;
}

// Copies `s` to `out` with every byte `old` made `with`, eight bytes at a
// time: spreading the high bit of each matching byte over its byte selects
// where `old ^ with` flips.
void replace_byte(char* out, std::string_view s, char old, char with) {
  const uint64_t pattern = kOnes * static_cast<unsigned char>(old);
  const uint64_t flip = kOnes * static_cast<unsigned char>(old ^ with);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    w ^= ((matching_bytes(w, pattern) >> 7) * 0xFF) & flip;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < s.size(); ++i) out[i] = s[i] == old ? with : s[i];
}

// Writes `s` with every `old` replaced by `with` to `out`, which has room
// for exactly the result. An empty `old` matches around each code point.
void replace_into(char* out, std::string_view s, std::string_view old, std::string_view with) {
  auto put = [&out](std::string_view part) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  if (old.empty()) {
    for (size_t i = 0; i < s.size();) {
      const size_t from = i;
      utf8::decode(s, i);
      put(with);
      put(s.substr(from, i - from));
    }
    put(with);
    return;
  }
  if (old.size() == 1 && with.size() == 1) {
    replace_byte(out, s, old[0], with[0]);
    return;
  }
  size_t from = 0;
  for (size_t at; (at = s.find(old, from)) != std::string_view::npos; from = at + old.size()) {
    put(s.substr(from, at - from));
    put(with);
  }
  put(s.substr(from));
}

// How many fields ASCII text holds: the bytes that are not white space
// and follow white space or the start. Eight bytes at a time: every byte is
// below 0x80, so adding to it never carries into the next one, and its high
// bit then tells a range apart (9..13 are the control white space).
size_t count_ascii_fields(std::string_view s) {
  constexpr uint64_t high = 0x80 * kOnes;
  size_t n = 0;
  uint64_t before = high;  // the start counts as white space
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t at_least_9 = (w + 0x77 * kOnes) & high;
    const uint64_t above_13 = (w + 0x72 * kOnes) & high;
    const uint64_t blank = ~((w ^ (0x20 * kOnes)) + 0x7F * kOnes) & high;
    const uint64_t space = (at_least_9 & ~above_13) | blank;
    // Each byte's neighbour below it is the one before it in the text.
    const uint64_t follows_space = (space << 8) | (before >> 56);
    const uint64_t starts = ~space & high & follows_space;
    n += static_cast<size_t>((((starts >> 7) * kOnes) >> 56));
    before = space;
  }
  bool in_space = (before >> 63) != 0;
  for (; i < s.size(); ++i) {
    const bool space = ascii_space(s[i]);
    n += in_space && !space;
    in_space = space;
  }
  return n;
}

ValueArray fields_of(Host& h, const StrObj& so) {
  const std::string_view s = so.text();
  ValueArray out;
  if (so.ascii) {
    // Counting first sizes the list in one allocation: growing it step by
    // step would copy a long result several times over.
    const size_t n = count_ascii_fields(s);
    make_room(h, n);
    out.reserve(n);
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
      while (p < end && ascii_space(*p)) ++p;
      const char* start = p;
      while (p < end && !ascii_space(*p)) ++p;
      if (p > start)
        out.push_back(Value::str_ascii(std::string_view(start, static_cast<size_t>(p - start))));
    }
    return out;
  }
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (start < s.size()) {
      size_t at = start;
      if (!space_at(s, at)) break;
      start = at;
    }
    if (start == s.size()) break;
    size_t end = start;
    while (end < s.size()) {
      size_t at = end;
      if (space_at(s, at)) break;
      end = at;
    }
    if (out.size() == kMaxListItems) make_room(h, out.size() + 1);
    out.push_back(Value::str(s.substr(start, end - start)));
    i = end;
  }
  return out;
}

ValueArray lines_of(Host& h, std::string_view s, bool ascii) {
  ValueArray out;
  size_t from = 0;
  while (from < s.size()) {
    if (out.size() == kMaxListItems) make_room(h, out.size() + 1);
    size_t nl = s.find('\n', from);
    if (nl == std::string_view::npos) {
      out.push_back(piece(ascii, s.substr(from)));
      break;
    }
    size_t end = nl;
    if (end > from && s[end - 1] == '\r') --end;
    out.push_back(piece(ascii, s.substr(from, end - from)));
    from = nl + 1;
  }
  return out;
}

// ---- list helpers ----

// Whether every element is of one kind that has an order. A sort of two or
// more elements compares at least one pair across kinds when there are
// several, so checking up front gives the same outcome as recording the
// first incomparable pair during the sort.
bool sortable(const ValueArray& items) {
  if (items.size() < 2) return true;
  const Value::Tag t = items[0].tag();
  if (t != Value::Int && t != Value::Float && t != Value::Str) return false;
  for (const Value& v : items)
    if (v.tag() != t) return false;
  return true;
}

// Equal ints and equal strings cannot be told apart, so those sort without
// regard to stability; floats keep it (0.0 and -0.0 are equal but print
// differently). NaN has no place among the numbers, so it goes after all
// of them: that keeps the order strict and weak, as the sort needs.
ValueArray sorted_ints(const ValueArray& items) {
  std::vector<int64_t> keys;
  keys.reserve(items.size());
  for (const Value& v : items) keys.push_back(v.as_int());
  std::sort(keys.begin(), keys.end());
  ValueArray out;
  out.reserve(keys.size());
  for (int64_t k : keys) out.push_back(Value::integer(k));
  return out;
}

ValueArray sorted_floats(const ValueArray& items) {
  std::vector<double> keys;
  keys.reserve(items.size());
  for (const Value& v : items) keys.push_back(v.as_float());
  std::stable_sort(keys.begin(), keys.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  ValueArray out;
  out.reserve(keys.size());
  for (double k : keys) out.push_back(Value::flt(k));
  return out;
}

// Strings sort by their bytes. Most comparisons are settled by the first
// eight bytes, read once as a big-endian number (zero-padded, which keeps
// a proper prefix first), so the byte comparison runs only on ties.
ValueArray sorted_strs(const ValueArray& items) {
  struct Key {
    uint64_t head;
    const Value* v;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const Value& v : items) {
    const std::string_view t = v.text();
    unsigned char bytes[8] = {};
    std::memcpy(bytes, t.data(), std::min<size_t>(t.size(), 8));
    uint64_t head;
    std::memcpy(&head, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
    keys.push_back(Key{head, &v});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    return a.v->text() < b.v->text();
  });
  ValueArray out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(*k.v);
  return out;
}

// ---- str ----

// String arguments are taken from the end of the argument list.
std::string_view str_arg(Host& h, Args& args, size_t from_end, std::string_view name) {
  if (args.size() <= from_end || !args[args.size() - 1 - from_end].is(Value::Str))
    h.fault(std::string(name) + " needs a str argument");
  return args[args.size() - 1 - from_end].text();
}

// ASCII white space is the only white space of ASCII text.
std::string_view trim_ascii_space(std::string_view s) {
  size_t from = 0;
  size_t to = s.size();
  while (from < to && ascii_space(s[from])) ++from;
  while (to > from && ascii_space(s[to - 1])) --to;
  return s.substr(from, to - from);
}

Value str_trim(Host&, const Value& recv, Args&) {
  const StrObj& so = *recv.str_obj();
  const std::string_view t = so.ascii ? trim_ascii_space(so.text()) : trim_space(so.text());
  if (t.size() == so.size()) return recv;
  return piece(so.ascii, t);
}

Value str_upper(Host&, const Value& recv, Args&) { return case_map(recv, true); }

Value str_lower(Host&, const Value& recv, Args&) { return case_map(recv, false); }

Value str_find(Host& h, const Value& recv, Args& args) {
  const StrObj& so = *recv.str_obj();
  const size_t at = std::string_view(so.text()).find(str_arg(h, args, 0, "find"));
  if (at == std::string_view::npos) return Value::none();
  return Value::integer(static_cast<int64_t>(cp_index(so, at)));
}

Value str_contains(Host& h, const Value& recv, Args& args) {
  return Value::boolean(std::string_view(recv.text()).find(str_arg(h, args, 0, "contains")) !=
                        std::string_view::npos);
}

Value str_starts_with(Host& h, const Value& recv, Args& args) {
  return Value::boolean(
      std::string_view(recv.text()).starts_with(str_arg(h, args, 0, "starts_with")));
}

Value str_ends_with(Host& h, const Value& recv, Args& args) {
  return Value::boolean(std::string_view(recv.text()).ends_with(str_arg(h, args, 0, "ends_with")));
}

Value str_trim_prefix(Host& h, const Value& recv, Args& args) {
  const StrObj& so = *recv.str_obj();
  const std::string_view s = so.text();
  const std::string_view p = str_arg(h, args, 0, "trim_prefix");
  if (p.empty() || !s.starts_with(p)) return recv;
  return piece(so.ascii, s.substr(p.size()));
}

Value str_trim_suffix(Host& h, const Value& recv, Args& args) {
  const StrObj& so = *recv.str_obj();
  const std::string_view s = so.text();
  const std::string_view x = str_arg(h, args, 0, "trim_suffix");
  if (x.empty() || !s.ends_with(x)) return recv;
  return piece(so.ascii, s.substr(0, s.size() - x.size()));
}

Value str_replace(Host& h, const Value& recv, Args& args) {
  const StrObj& so = *recv.str_obj();
  const std::string_view s = so.text();
  const std::string_view with = str_arg(h, args, 0, "replace");
  const std::string_view old = str_arg(h, args, 1, "replace");
  // A replacement of the same length needs only to know there is a match.
  size_t n;
  if (old.empty())
    n = so.cps() + 1;
  else if (old.size() == with.size())
    n = s.find(old) != std::string_view::npos;
  else
    n = occurrences(s, old);
  if (n == 0) return recv;
  const uint64_t bytes = s.size() - n * old.size() + uint64_t{n} * with.size();
  if (!str_fits(bytes)) h.fault(msg::kStrTooLarge);
  // Written once, straight into the new string, whose code points are
  // counted from the parts (a count of lead bytes adds up over any split).
  // ASCII text with ASCII put in stays ASCII; other text is taken as not
  // ASCII even if every wide character was replaced, which is only slower.
  const StrObj& w = *args[args.size() - 1].str_obj();
  const size_t gone = old.empty() ? 0 : n * args[args.size() - 2].str_obj()->cps();
  const size_t cps = so.cps() - gone + n * w.cps();
  StrObj* out = StrObj::make_uninit(bytes, so.ascii && w.ascii, cps);
  replace_into(out->fill(), s, old, with);
  return Value::adopt(Value::Str, out);
}

Value str_split(Host& h, const Value& recv, Args& args) {
  return Value::list(split_at(h, *recv.str_obj(), str_arg(h, args, 0, "split")));
}

Value str_fields(Host& h, const Value& recv, Args&) {
  return Value::list(fields_of(h, *recv.str_obj()));
}

Value str_lines(Host& h, const Value& recv, Args&) {
  return Value::list(lines_of(h, recv.text(), recv.str_obj()->ascii));
}

Value str_chars(Host& h, const Value& recv, Args&) {
  return Value::list(chars_of(h, *recv.str_obj()));
}

Value str_repeat(Host& h, const Value& recv, Args& args) {
  const StrObj& so = *recv.str_obj();
  const std::string_view s = so.text();
  if (args.empty() || !args[args.size() - 1].is(Value::Int))
    h.fault("repeat needs an int argument");
  const int64_t n = args[args.size() - 1].as_int();
  if (n < 0) h.fault("repeat needs a nonnegative count");
  uint64_t total;
  if (__builtin_mul_overflow(static_cast<uint64_t>(s.size()), static_cast<uint64_t>(n), &total) ||
      !str_fits(total))
    h.fault("repeat result too large");
  if (total == 0) return Value::str(std::string());
  // Doubling copies big blocks: a million-fold repeat of one byte is
  // twenty appends, not a million.
  std::string out;
  out.reserve(total);
  out += s;
  while (out.size() * 2 <= total) out.append(out.data(), out.size());
  out.append(out.data(), total - out.size());
  return so.ascii ? Value::str_ascii(std::move(out)) : Value::str(std::move(out));
}

constexpr LibMember kStr[] = {
    {"trim", "fn() str", str_trim},
    {"upper", "fn() str", str_upper},
    {"lower", "fn() str", str_lower},
    {"find", "fn(str) int?", str_find},
    {"contains", "fn(str) bool", str_contains},
    {"starts_with", "fn(str) bool", str_starts_with},
    {"ends_with", "fn(str) bool", str_ends_with},
    {"trim_prefix", "fn(str) str", str_trim_prefix},
    {"trim_suffix", "fn(str) str", str_trim_suffix},
    {"replace", "fn(str, str) str", str_replace},
    {"split", "fn(str) ([]str)", str_split},
    {"fields", "fn() ([]str)", str_fields},
    {"lines", "fn() ([]str)", str_lines},
    {"chars", "fn() ([]str)", str_chars},
    {"repeat", "fn(int) str", str_repeat},
};

// ---- list ----

// The function argument (or `contains`'s value) is the last argument.
Value last_fn(Host& h, Args& args, const char* missing) {
  if (args.empty() || !args[args.size() - 1].is(Value::Func)) h.fault(missing);
  return args[args.size() - 1];
}

// The callbacks of list methods are called through `Interp::Repeat`: the
// interpreter is the one host.
Value call1(Interp::Repeat& call, const Value& x) { return call(x); }

Value list_map(Host& h, const Value& recv, Args& args) {
  const Value f = last_fn(h, args, "map needs a function");
  const ValueArray snap = recv.items();
  ValueArray out;
  out.reserve(snap.size());
  Interp::Repeat call(static_cast<Interp&>(h), f);
  for (const Value& x : snap) out.push_back(call1(call, x));
  return Value::list(std::move(out));
}

Value list_filter(Host& h, const Value& recv, Args& args) {
  const Value f = last_fn(h, args, "filter needs a function");
  const ValueArray snap = recv.items();
  ValueArray out;
  Interp::Repeat call(static_cast<Interp&>(h), f);
  for (const Value& x : snap)
    if (call1(call, x).is_true()) out.push_back(x);
  return Value::list(std::move(out));
}

Value list_each(Host& h, const Value& recv, Args& args) {
  const Value f = last_fn(h, args, "each needs a function");
  const ValueArray snap = recv.items();
  Interp::Repeat call(static_cast<Interp&>(h), f);
  for (const Value& x : snap) call1(call, x);
  return Value::unit();
}

Value list_sum(Host& h, const Value& recv, Args&) {
  const ValueArray& items = recv.items();
  if (items.empty()) return Value::integer(0);
  if (items[0].is(Value::Float)) {
    double total = 0;
    for (const Value& x : items) {
      if (!x.is(Value::Float)) h.fault(msg::kSumNeedsNumbers);
      total += x.as_float();
    }
    return Value::flt(total);
  }
  int64_t total = 0;
  for (const Value& x : items) {
    if (!x.is(Value::Int)) h.fault(msg::kSumNeedsNumbers);
    if (__builtin_add_overflow(total, x.as_int(), &total)) h.fault(msg::kIntegerOverflow);
  }
  return Value::integer(total);
}

Value list_join(Host& h, const Value& recv, Args& args) {
  const ValueArray& items = recv.items();
  if (args.empty() || !args[args.size() - 1].is(Value::Str)) h.fault("join needs a str separator");
  const StrObj& sep = *args[args.size() - 1].str_obj();
  size_t size = 0;
  bool ascii = sep.ascii;
  for (const Value& x : items) {
    if (!x.is(Value::Str)) h.fault("join needs []str");
    const StrObj& o = *x.str_obj();
    size += o.size() + sep.size();
    ascii = ascii && o.ascii;
  }
  if (!str_fits(size)) h.fault(msg::kStrTooLarge);
  if (!items.empty()) size -= sep.size();
  // ASCII text has as many code points as bytes; other text adds its own.
  size_t cps = size;
  if (!ascii) {
    cps = items.empty() ? 0 : (items.size() - 1) * sep.cps();
    for (const Value& x : items) cps += x.str_obj()->cps();
  }
  // Sized once and filled by plain copies, straight into the new string.
  StrObj* out = StrObj::make_uninit(size, ascii, cps);
  char* at = out->fill();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) {
      copy_text(at, sep.data(), sep.size());
      at += sep.size();
    }
    const StrObj& x = *items[i].str_obj();
    copy_text(at, x.data(), x.size());
    at += x.size();
  }
  return Value::adopt(Value::Str, out);
}

Value list_contains(Host& h, const Value& recv, Args& args) {
  if (args.empty()) h.fault("contains needs a value");
  const Value v = args[args.size() - 1];
  for (const Value& x : recv.items()) {
    const Eq r = eq_value(x, v, 0);
    if (r == Eq::TooDeep) h.fault(msg::kTooDeepOrCyclic);
    if (r == Eq::True) return Value::boolean(true);
  }
  return Value::boolean(false);
}

Value list_sorted(Host& h, const Value& recv, Args&) {
  const ValueArray& items = recv.items();
  if (!sortable(items)) h.fault("sorted needs comparable elements");
  if (items.size() < 2) return Value::list(items);
  switch (items[0].tag()) {
    case Value::Int:
      return Value::list(sorted_ints(items));
    case Value::Float:
      return Value::list(sorted_floats(items));
    default:
      return Value::list(sorted_strs(items));
  }
}

Value list_sorted_by(Host& h, const Value& recv, Args& args) {
  const Value less = last_fn(h, args, "sorted_by needs a function");
  const ValueArray snap = recv.items();
  ValueArray out;
  out.reserve(snap.size());
  Interp::Repeat call(static_cast<Interp&>(h), less);
  for (const Value& x : snap) {
    size_t i = 0;
    for (; i < out.size(); ++i) {
      if (call(x, out[i]).is_true()) break;
    }
    out.insert(out.begin() + static_cast<ptrdiff_t>(i), x);
  }
  return Value::list(std::move(out));
}

// `map` types its result by the function it is given, and `sum`, `sorted`
// and `join` constrain the element type: the checker has rules for those
// beyond what the signature says.
constexpr LibMember kList[] = {
    {"map", "", list_map},
    {"filter", "fn(fn(T) bool) ([]T)", list_filter},
    {"each", "fn(fn(T))", list_each},
    {"sum", "fn() T", list_sum},
    {"join", "fn(str) str", list_join},
    {"contains", "fn(T) bool", list_contains},
    {"sorted", "fn() ([]T)", list_sorted},
    {"sorted_by", "fn(fn(T, T) bool) ([]T)", list_sorted_by},
};

// ---- map ----

// A map method called with the wrong number of arguments is no method.
ValueMap& map_of(Host& h, const Value& recv, Args& args, std::string_view name, bool takes_key) {
  if (takes_key == args.empty()) h.fault(no_method("map", name));
  return recv.map_obj()->map;
}

MapKey key_arg(Host& h, Args& args) {
  auto key = MapKey::from_value(args[args.size() - 1]);
  if (!key) h.fault(msg::kBadMapKey);
  return std::move(*key);
}

Value map_has(Host& h, const Value& recv, Args& args) {
  ValueMap& map = map_of(h, recv, args, "has", true);
  return Value::boolean(map.find(key_arg(h, args)) != map.end());
}

Value map_delete(Host& h, const Value& recv, Args& args) {
  ValueMap& map = map_of(h, recv, args, "delete", true);
  map.erase(key_arg(h, args));
  return Value::unit();
}

Value map_keys(Host& h, const Value& recv, Args& args) {
  const ValueMap& map = map_of(h, recv, args, "keys", false);
  ValueArray out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.push_back(k.value());
  return Value::list(std::move(out));
}

Value map_values(Host& h, const Value& recv, Args& args) {
  const ValueMap& map = map_of(h, recv, args, "values", false);
  ValueArray out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.push_back(v);
  return Value::list(std::move(out));
}

constexpr LibMember kMap[] = {
    {"has", "fn(K) bool", map_has},
    {"keys", "fn() ([]K)", map_keys},
    {"values", "fn() ([]V)", map_values},
    {"delete", "fn(K)", map_delete},
};

}  // namespace

const Library& str_library() {
  static constexpr Library lib{"str", kStr};
  return lib;
}

const Library& list_library() {
  static constexpr Library lib{"list", kList};
  return lib;
}

const Library& map_library() {
  static constexpr Library lib{"map", kMap};
  return lib;
}

// A method by its symbol, or the fault for a name that is no method of the
// receiver's kind.
Value Interp::lib_method(const MemberIndex& index, const char* kind, const Value& recv, Sym name,
                         Args& args) {
  const LibMember* m = index.find(name);
  if (!m) fault(no_method(kind, sym_text(name)));
  return m->impl(*this, recv, args);
}

}  // namespace kelvo
