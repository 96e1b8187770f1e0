// String values: construction, the code-point marks, hashing and the
// string objects' own allocation from the slab.
#include <functional>
#include <utility>

#include "base/utf8.h"
#include "runtime/str_slab.h"
#include "runtime/value.h"

namespace kelvo {

static_assert(sizeof(StrObj) == str_slab::kBlock);

StrObj::StrObj(std::string t) : s(std::move(t)) {
  ascii = utf8::is_ascii(s);
  cps_ = packed_count(ascii ? s.size() : utf8::count(s));
  if (!ascii) marks_ = nullptr;
}

size_t StrObj::hashed() const {
  if (!ascii) return std::hash<std::string_view>()(s);
  if (hash_ == 0) {
    const size_t h = std::hash<std::string_view>()(s);
    hash_ = h == 0 ? 1 : h;
  }
  return hash_;
}

size_t StrObj::offset_slow(size_t cp) const {
  size_t at = 0;
  size_t left = cp;
  if (cp >= kMarkEvery) {
    if (!marks_) {
      marks_ = new std::vector<size_t>();
      marks_->reserve(cps() / kMarkEvery + 1);
      size_t i = 0;
      size_t n = 0;
      for (; i < s.size(); ++n) {
        if (n % kMarkEvery == 0) marks_->push_back(i);
        utf8::decode(s, i);
      }
      if (n % kMarkEvery == 0) marks_->push_back(i);
    }
    at = (*marks_)[cp / kMarkEvery];
    left = cp % kMarkEvery;
  }
  for (; left > 0; --left) utf8::decode(s, at);
  return at;
}

size_t StrObj::count_slow() const { return ascii ? s.size() : utf8::count(s); }

void StrObj::append(const StrObj& more) {
  if (!ascii) delete marks_;
  // Read before the text grows: `more` may be this very object.
  const size_t total = cps() + more.cps();
  const bool more_ascii = more.ascii;
  s.append(more.s);
  cps_ = packed_count(total);
  ascii = ascii && more_ascii;
  hash_ = 0;  // no hash computed yet; for other text, no marks yet
}

namespace {

// The one-character ASCII strings, shared on each thread that uses them.
// The table is plain data, so reading it costs no check of whether a
// thread-local object is constructed yet; the drop that frees it is armed
// once, when it is built.
constinit thread_local Value* ascii_chars = nullptr;

struct AsciiCharsDrop {
  ~AsciiCharsDrop() { delete[] std::exchange(ascii_chars, nullptr); }
};

[[gnu::noinline]] Value* build_ascii_chars() {
  thread_local AsciiCharsDrop drop;
  (void)drop;
  auto* table = new Value[128];
  for (int i = 0; i < 128; ++i) {
    const char c = static_cast<char>(i);
    table[i] = Value::str_ascii(std::string_view(&c, 1));
  }
  ascii_chars = table;
  return table;
}

}  // namespace

Value Value::ascii_char(char c) {
  const Value* table = ascii_chars;
  if (!table) [[unlikely]]
    table = build_ascii_chars();
  return table[static_cast<unsigned char>(c) & 0x7F];
}

Value Value::str(std::string s) { return adopt(Str, new StrObj(std::move(s))); }
Value Value::str_ascii(std::string s) {
  const size_t n = s.size();
  return adopt(Str, new StrObj(std::move(s), true, n));
}
Value Value::str_ascii(std::string_view s) { return adopt(Str, new StrObj(s, true, s.size())); }

Value Value::concat(const Value& a, const Value& b) {
  const StrObj& x = *a.str_obj();
  const StrObj& y = *b.str_obj();
  // Built in place: short results fit the string's own buffer.
  auto* o = new StrObj(std::string_view(), x.ascii && y.ascii, x.cps() + y.cps());
  const size_t n = x.s.size() + y.s.size();
  if (n > o->s.capacity()) o->s.reserve(n);
  o->s.append(x.s);
  o->s.append(y.s);
  return adopt(Str, o);
}

void* StrObj::operator new(size_t size) {
  if (size != str_slab::kBlock) [[unlikely]]
    return ::operator new(size);
  return str_slab::take();
}

void StrObj::operator delete(void* p, size_t size) {
  if (size != str_slab::kBlock) [[unlikely]] {
    ::operator delete(p);
    return;
  }
  str_slab::give(p);
}

}  // namespace kelvo
