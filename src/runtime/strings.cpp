// String values: construction, the code-point marks, hashing and the
// string objects' own allocation from the slab.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "runtime/str_slab.h"
#include "runtime/value.h"

namespace kelvo {

namespace {

// Text up to this long lives in the block after the header.
constexpr size_t kMaxInline = str_slab::kLargestBlock - StrObj::kHeader;

}  // namespace

StrObj* StrObj::make_heap(size_t bytes, bool is_ascii, size_t n) {
  void* block = std::malloc(kHeader + bytes);
  if (!block) throw std::bad_alloc();
  return new (block) StrObj(bytes, kHeapBlock, is_ascii, n);
}

StrObj* StrObj::adopt_block(char* block, size_t bytes, bool is_ascii, size_t n) {
  return new (block) StrObj(bytes, kHeapBlock, is_ascii, n);
}

StrObj* StrObj::make(std::string_view t) {
  const bool a = utf8::is_ascii(t);
  return make(t, a, a ? t.size() : utf8::count(t));
}

StrObj* StrObj::make(std::string&& t, bool is_ascii, size_t n) {
  if (t.size() <= kMaxInline) return make(std::string_view(t), is_ascii, n);
  // Long text is adopted as it is: copying it would briefly hold it twice.
  StrObj* o = new (str_slab::take(0)) StrObj(t.size(), 0, is_ascii, n);
  auto* s = new std::string(std::move(t));
  std::memcpy(o->tail(), &s, sizeof s);
  o->meta_ |= kBig;
  return o;
}

void StrObj::destroy_slow(StrObj* o) {
  if (o->is_big()) delete o->big();
  if (!o->ascii) delete o->offsets_;
  const unsigned cls = o->block_class();
  o->~StrObj();
  if (cls == kHeapBlock)
    std::free(o);
  else
    str_slab::give(cls, o);
}

size_t StrObj::room() const {
  const unsigned cls = block_class();
  if (cls == kHeapBlock) return size();
  return str_slab::kBlockSizes[cls] - kHeader;
}

namespace {

// Multiplies into 128 bits and folds the halves together: every input bit
// reaches every output bit in one step.
uint64_t fold_mul(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t word8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

uint64_t word4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The hash of a text, sixteen bytes a step. Map keys are mostly short, and
// a key of up to sixteen bytes is read as two (overlapping) words and
// mixed by two multiplications.
uint64_t hash_text(std::string_view s) {
  constexpr uint64_t k0 = 0xa0761d6478bd642fULL;
  constexpr uint64_t k1 = 0xe7037ed1a0b428dbULL;
  constexpr uint64_t k2 = 0x8ebc6af09c88c6e3ULL;
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t seed = k0 ^ n;
  uint64_t a = 0;
  uint64_t b = 0;
  if (n <= 16) {
    if (n >= 4) {
      const size_t mid = (n >> 3) << 2;
      a = word4(p) << 32 | word4(p + mid);
      b = word4(p + n - 4) << 32 | word4(p + n - 4 - mid);
    } else if (n > 0) {
      a = uint64_t{static_cast<unsigned char>(p[0])} << 16 |
          uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8 | static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    size_t left = n;
    for (; left > 16; left -= 16, p += 16) seed = fold_mul(word8(p) ^ k1, word8(p + 8) ^ seed);
    a = word8(p + left - 16);
    b = word8(p + left - 8);
  }
  return fold_mul(k2 ^ n, fold_mul(a ^ k1, b ^ seed));
}

}  // namespace

size_t StrObj::hashed() const {
  if (!ascii) return hash_text(text());
  if (hash_ == 0) {
    const size_t h = hash_text(text());
    hash_ = h == 0 ? 1 : h;
  }
  return hash_;
}

namespace {

// Walking back a few code points from the last one found costs less than
// walking forward from the mark before.
constexpr size_t kStepsBack = 8;

}  // namespace

StrObj::Offsets& StrObj::build_offsets() const {
  auto o = std::make_unique<Offsets>();
  const std::string_view s = text();
  const size_t n = cps() / kMarkEvery;
  o->marks.reserve(n + 1);
  size_t at = 0;
  o->marks.push_back(at);
  for (size_t i = 0; i < n; ++i) o->marks.push_back(at = utf8::advance(s, at, kMarkEvery));
  offsets_ = o.release();
  return *offsets_;
}

size_t StrObj::locate(size_t cp, bool remember) const {
  const std::string_view s = text();
  Offsets& o = offsets();
  const size_t mark_cp = cp - cp % kMarkEvery;
  size_t at;
  if (o.last_cp <= cp && o.last_cp > mark_cp)
    at = utf8::advance(s, o.last_at, cp - o.last_cp);
  else if (o.last_cp > cp && o.last_cp - cp <= kStepsBack && o.last_cp - cp < cp - mark_cp)
    at = utf8::retreat(s, o.last_at, o.last_cp - cp);
  else
    at = utf8::advance(s, o.marks[cp / kMarkEvery], cp - mark_cp);
  if (remember) {
    o.last_cp = cp;
    o.last_at = at;
  }
  return at;
}

size_t StrObj::offset_slow(size_t cp) const {
  // Near the start a scan costs no more than the offsets would.
  if (!offsets_ && cp < kMarkEvery) return utf8::advance(text(), 0, cp);
  return locate(cp, true);
}

std::pair<size_t, size_t> StrObj::byte_span(size_t from, size_t to) const {
  if (ascii) return {from, to};
  const size_t a = byte_offset(from);
  // The end of a short slice is found from its start; the code point
  // remembered stays its start, where the next slice of a walk begins.
  if (to - from <= kMarkEvery) return {a, utf8::advance(text(), a, to - from)};
  return {a, locate(to, false)};
}

size_t StrObj::count_slow() const { return ascii ? size() : utf8::count(text()); }

void StrObj::append(const StrObj& more) {
  // Read before the text grows: `more` may be this very object.
  const size_t total = cps() + more.cps();
  const bool more_ascii = more.ascii;
  const size_t add = more.size();
  const size_t had = size();
  const size_t bytes = had + add;
  if (is_big()) {
    big()->append(more.data(), add);
  } else if (bytes <= room()) {
    std::memmove(tail() + had, more.data(), add);
  } else {
    // Past its block: the text moves to a std::string that grows by
    // doubling, so a string built by repeated appends stays linear.
    auto* s = new std::string();
    s->reserve(std::max(bytes, 2 * had));
    s->append(tail(), had);
    s->append(more.data(), add);
    std::memcpy(tail(), &s, sizeof s);
    meta_ |= kBig;
  }
  meta_ = (meta_ & ~kSizeMask) | bytes;
  cps_ = packed_count(total);
  // The text changed: no hash computed yet, and for other text no offsets.
  if (!ascii) delete offsets_;
  ascii = ascii && more_ascii;
  hash_ = 0;
}

namespace {

// The one-character strings of the 128 code points from `First`, shared on
// each thread that uses them: ASCII, and the rest of Latin-1 (U+0080 to
// U+00FF), the letters of most European text, so reading them out of text
// allocates nothing. A table is plain data, so reading it costs no check of
// whether a thread-local object is constructed yet; the drop that frees it
// is armed once, when it is built, and only a thread that meets a table's
// letters builds it.
template <char32_t First>
constinit thread_local Value* char_table = nullptr;

template <char32_t First>
struct CharTableDrop {
  ~CharTableDrop() { delete[] std::exchange(char_table<First>, nullptr); }
};

template <char32_t First>
[[gnu::noinline]] Value* build_char_table() {
  thread_local CharTableDrop<First> drop;
  (void)drop;
  auto* table = new Value[128];
  std::string bytes;
  for (char32_t i = 0; i < 128; ++i) {
    bytes.clear();
    utf8::append(bytes, First + i);
    StrObj* o = StrObj::make_uninit(bytes.size(), First == 0, 1);
    std::memcpy(o->fill(), bytes.data(), bytes.size());
    table[i] = Value::adopt(Value::Str, o);
  }
  char_table<First> = table;
  return table;
}

template <char32_t First>
const Value* char_table_here() {
  const Value* table = char_table<First>;
  if (!table) [[unlikely]]
    table = build_char_table<First>();
  return table;
}

}  // namespace

const Value& Value::ascii_char_in_place(char c) {
  return char_table_here<0>()[static_cast<unsigned char>(c) & 0x7F];
}

const Value& Value::latin1_char_in_place(char32_t cp) {
  if (cp < 0x80) return ascii_char_in_place(static_cast<char>(cp));
  return char_table_here<0x80>()[(cp - 0x80) & 0x7F];
}

StrObj* StrObj::one_char(char c) {
  StrObj* o = char_table_here<0>()[static_cast<unsigned char>(c) & 0x7F].str_obj();
  ++o->rc;
  return o;
}

Value Value::str(std::string s) {
  const bool a = utf8::is_ascii(s);
  const size_t n = a ? s.size() : utf8::count(s);
  return adopt(Str, StrObj::make(std::move(s), a, n));
}
Value Value::str(std::string_view s) { return adopt(Str, StrObj::make(s)); }
Value Value::str_ascii(std::string s) {
  const size_t n = s.size();
  return adopt(Str, StrObj::make(std::move(s), true, n));
}

Value Value::concat(const Value& a, const Value& b) {
  const StrObj& x = *a.str_obj();
  const StrObj& y = *b.str_obj();
  const bool is_ascii = x.ascii && y.ascii;
  StrObj* o = StrObj::make_uninit(x.size() + y.size(), is_ascii, x.cps() + y.cps());
  char* at = o->fill();
  copy_text(at, x.data(), x.size());
  copy_text(at + x.size(), y.data(), y.size());
  return adopt(Str, o);
}

}  // namespace kelvo
