// Run-time values. A `Value` is 16 bytes: a tag, a small sub-tag and one
// 8-byte payload (an integer, a double, a boolean, a symbol or one pointer).
// Heap payloads carry an intrusive, non-atomic reference count; only the
// Python and ctx handles, which other threads may release, count atomically.
//
// Copying a value is therefore always cheap. The language's copy model
// (strings and structs copy, lists, maps and functions share) is kept by
// making strings immutable and structs copy-on-write: a write through an
// assignment path first clones a struct payload that is shared.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/budget.h"
#include "runtime/ordered_table.h"
#include "runtime/reloc_array.h"
#include "runtime/str_slab.h"
#include "syntax/ast.h"

namespace kelvo {

// Handles shared with other threads: the Python bridge's object handle and
// the ctx module's state derive from this.
struct AtomicObj {
  std::atomic<uint32_t> rc{1};
  virtual ~AtomicObj() = default;
};
struct PyHandle;  // : AtomicObj, defined by the Python bridge
struct CtxInner;  // : AtomicObj, defined by the ctx module

struct Obj {
  uint32_t rc = 1;
};

// The kinds of object that can hold values, and so be part of a cycle.
enum class GcKind : uint8_t { List, Map, Struct, Tuple, Closure };

// A container: known to the cycle collector of the thread that made it
// (runtime/cycles.h) from construction to destruction. Containers are made
// and dropped on one thread, the one running the program.
struct GcObj : Obj {
  uint32_t gc_index;  // its place among the thread's containers
  explicit GcObj(GcKind kind);
  GcObj(const GcObj&) = delete;
  GcObj& operator=(const GcObj&) = delete;
  ~GcObj();
};

struct StrObj;
struct ListObj;
struct MapObj;
struct StructObj;
struct ErrObj;
struct TupleObj;
struct ClosureObj;
struct ErrVal;
class Value;
using ValueArray = RelocArray<Value>;  // a list's elements
class MapKey;
struct MapKeyHash;
using ValueMap = OrderedTable<MapKey, Value, MapKeyHash>;

class Value {
 public:
  // The order is part of the language's definition of values.
  enum Tag : uint8_t {
    Int,
    Float,
    Bool,
    Str,
    List,
    Map,
    Struct,
    None,
    Py,
    Error,
    Func,
    Module,
    Ctx,
    Tuple,
    Unit,
  };
  // The three kinds of function value.
  enum FuncKind : uint8_t { Named, Closure, Zero };

  Value() : hdr_(None) { u_.i = 0; }
  Value(const Value& o) : hdr_(o.hdr_), u_(o.u_) { retain(); }
  Value(Value&& o) noexcept : hdr_(o.hdr_), u_(o.u_) { o.hdr_ = None; }
  Value& operator=(const Value& o) {
    Value tmp(o);
    swap(tmp);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~Value() { release(); }

  void swap(Value& o) noexcept {
    std::swap(hdr_, o.hdr_);
    std::swap(u_, o.u_);
  }
  // Overwrites the value with a number in place; a heap payload it held
  // is dropped after the new number is in.
  void set_int(int64_t i) {
    if (static_cast<uint32_t>(hdr_) != Int) return replace(integer(i));
    u_.i = i;
  }
  void set_float(double d) {
    if (static_cast<uint32_t>(hdr_) != Float) return replace(flt(d));
    u_.f = d;
  }
  void set_number(int64_t i) { set_int(i); }
  void set_number(double d) { set_float(d); }

  static Value integer(int64_t i) { return Value(Int, i); }
  static Value flt(double d) {
    Value v(Float, 0);
    v.u_.f = d;
    return v;
  }
  static Value number(int64_t i) { return integer(i); }
  static Value number(double d) { return flt(d); }
  static Value boolean(bool b) { return Value(Bool, b ? 1 : 0); }
  static Value none() { return Value(); }
  static Value unit() { return Value(Unit, 0); }
  static Value str(std::string s);
  static Value str(std::string_view s);
  static Value str(const char* s) { return str(std::string_view(s)); }
  // A string whose bytes the caller knows to be ASCII: no scan needed.
  static Value str_ascii(std::string s);
  static Value str_ascii(std::string_view s);  // defined after StrObj
  // a + b for two strings, without scanning either again.
  static Value concat(const Value& a, const Value& b);
  // A one-character ASCII string, shared from a per-thread table.
  static Value ascii_char(char c) { return ascii_char_in_place(c); }
  // The shared value itself, alive until the thread ends: a read in place.
  static const Value& ascii_char_in_place(char c);
  // The same for every code point below 256.
  static const Value& latin1_char_in_place(char32_t cp);
  static Value list(ValueArray items);
  static Value map(ValueMap entries);
  static Value error(ErrVal e);
  static Value tuple(std::vector<Value> items);
  static Value func_named(Sym name) { return Value(header(Func, Named, 0), name); }
  static Value func_zero() { return Value(header(Func, Zero, 0), 0); }
  static Value module(Sym name) { return Value(Module, name); }
  // Takes over one reference of each heap object.
  static Value adopt(Tag tag, Obj* o, uint8_t sub = 0) {
    Value v(header(tag, sub, kCounted), 0);
    v.u_.p = o;
    return v;
  }
  static Value adopt_shared(Tag tag, AtomicObj* o) {
    Value v(header(tag, 0, kAtomic), 0);
    v.u_.a = o;
    return v;
  }

  Tag tag() const { return static_cast<Tag>(hdr_ & 0xFF); }
  // Whether the payload is a reference-counted object of this thread.
  bool counted() const { return heap() == kCounted; }
  bool is(Tag t) const { return tag() == t; }
  FuncKind func_kind() const { return static_cast<FuncKind>((hdr_ >> 8) & 0xFF); }

  int64_t as_int() const { return u_.i; }
  double as_float() const { return u_.f; }
  bool as_bool() const { return u_.i != 0; }
  Sym as_sym() const { return static_cast<Sym>(u_.i); }  // Func Named, Module
  bool is_true() const { return tag() == Bool && u_.i != 0; }

  StrObj* str_obj() const { return reinterpret_cast<StrObj*>(u_.p); }
  ListObj* list_obj() const { return reinterpret_cast<ListObj*>(u_.p); }
  MapObj* map_obj() const { return reinterpret_cast<MapObj*>(u_.p); }
  StructObj* struct_obj() const { return reinterpret_cast<StructObj*>(u_.p); }
  ErrObj* err_obj() const { return reinterpret_cast<ErrObj*>(u_.p); }
  TupleObj* tuple_obj() const { return reinterpret_cast<TupleObj*>(u_.p); }
  ClosureObj* closure_obj() const { return reinterpret_cast<ClosureObj*>(u_.p); }
  AtomicObj* shared_obj() const { return u_.a; }  // Py, Ctx

  // Convenience views of the heap payloads.
  std::string_view text() const;           // Str
  ValueArray& items() const;               // List
  const std::vector<Value>& elems() const;  // Tuple
  const ErrVal& err() const;                // Error

  // The struct payload, cloned first when it is shared, for writing.
  StructObj* unique_struct();

  // The upper half of the header word is no part of the value: a map key
  // keeps its hash there, in its entry, so a probe of the map's index
  // reads one entry. Copies carry it along; nothing else reads it.
  uint32_t spare() const { return static_cast<uint32_t>(hdr_ >> 32); }
  void set_spare(uint32_t s) { hdr_ = static_cast<uint32_t>(hdr_) | (uint64_t{s} << 32); }

 private:
  static constexpr uint64_t kCounted = 1;
  static constexpr uint64_t kAtomic = 2;

  // The header word: tag, sub-tag and how the payload is counted in its low
  // half, written and copied as one 8-byte word.
  static constexpr uint64_t header(uint64_t tag, uint64_t sub, uint64_t heap) {
    return tag | (sub << 8) | (heap << 16);
  }
  uint64_t heap() const { return (hdr_ >> 16) & 0xFFFF; }

  Value(uint64_t hdr, int64_t i) : hdr_(hdr) { u_.i = i; }
  void replace(Value v) { swap(v); }

  // A value without a count (a number, a bool, none) is told apart where
  // the value is used, always: a caller too large for the compiler to take
  // the whole body in still makes no call for one.
  [[gnu::always_inline]] void retain() const {
    if (heap() != 0) retain_counted();
  }
  [[gnu::always_inline]] void release() {
    if (heap() != 0) release_counted();
  }
  void retain_counted() const {
    if (heap() == kCounted)
      ++u_.p->rc;
    else
      u_.a->rc.fetch_add(1, std::memory_order_relaxed);
  }
  void release_counted() {
    if (heap() == kCounted) {
      if (--u_.p->rc == 0) destroy();
    } else if (u_.a->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete u_.a;
    }
  }
  void destroy();

 public:
  // Whether this thread is in the middle of dropping a value.
  static bool dropping();

 private:
  uint64_t hdr_;
  union {
    int64_t i;
    double f;
    Obj* p;
    AtomicObj* a;
  } u_;
};

static_assert(sizeof(Value) == kItemBytes);
// A value may move by copying its 16 bytes and forgetting the old ones: it
// is a header word and a payload word, neither of which points into the
// value itself, and its copy and move only count references in the payload
// object, never recording where the value lies. The cycle collector tracks
// containers, never the values that refer to them, and the "in use for
// writing" marks sit in containers and cells, not in values. Code that
// holds a pointer to an element must not keep it across a change that may
// grow the array, as with any growable array.
template <>
inline constexpr bool kRelocatable<Value> = true;

// Immutable text. Whether it is ASCII and its code-point count are cached
// so `len` and indexing are O(1) for ASCII text. Both share a word with the
// reference count, and the hash of ASCII text shares one with the
// code-point offsets of other text. The text itself follows that 24-byte header in the
// same block, so a string is one allocation, carved from the string slabs
// (runtime/str_slab.h) for all but long texts: a million short strings cost
// a million small blocks and no heap call each. Text that grows in place
// past its block, or that arrives long in a std::string, is kept in a
// std::string the block points to instead, so growing stays amortised
// constant and a long text is never copied to be adopted.
struct StrObj : Obj {
 private:
  uint32_t cps_ : 31 = 0;  // code points, read through cps()

 public:
  bool ascii : 1 = true;
  // Offsets are kept every kMarkEvery-th code point of a non-ASCII text.
  static constexpr size_t kMarkEvery = 64;
  static constexpr size_t kHeader = 24;

  // New strings, with one reference held by the caller. The ASCII flag
  // and code-point count are worked out, or given by a caller that knows.
  static StrObj* make(std::string_view t);
  static StrObj* make(std::string_view t, bool is_ascii, size_t n);
  static StrObj* make(std::string&& t, bool is_ascii, size_t n);
  // A string of `bytes` bytes, never shared, whose text the caller writes
  // through fill() before anyone else sees it.
  static StrObj* make_uninit(size_t bytes, bool is_ascii, size_t n);
  // A string made of a block from malloc that holds kHeader spare bytes
  // and then its `bytes` bytes of text (kept as they are: a long text built
  // in place is not copied to become a string); the string owns the block.
  static StrObj* adopt_block(char* block, size_t bytes, bool is_ascii, size_t n);
  // Drops the object and its text; only once its count reached zero.
  static void destroy(StrObj* o);

  StrObj(const StrObj&) = delete;
  StrObj& operator=(const StrObj&) = delete;

  std::string_view text() const { return {data(), size()}; }
  const char* data() const { return is_big() ? big()->data() : tail(); }
  size_t size() const { return meta_ & kSizeMask; }
  char* fill() { return is_big() ? big()->data() : tail(); }

  // The number of code points. A count too large for its 31 bits (text
  // over 2 GiB, which only outside text or a rendering can make) is counted
  // again when asked rather than kept wrong.
  size_t cps() const { return cps_ != kCountUnknown ? cps_ : count_slow(); }
  size_t hashed() const;
  // The byte offset of code point `cp` (at most `cps`).
  size_t byte_offset(size_t cp) const {
    if (ascii) return cp;
    // The code point found last, asked for again as a walk reads it twice.
    if (offsets_ && offsets_->last_cp == cp) return offsets_->last_at;
    return offset_slow(cp);
  }
  // The byte offsets of code points `from` and `to` (from <= to <= cps).
  std::pair<size_t, size_t> byte_span(size_t from, size_t to) const;
  // The shared one-character string of the code point that starts at byte
  // `at` (below `size`); null for one past Latin-1, which has none.
  const Value* shared_char(size_t at) const;
  // The one-character string of the code point at bytes [at, end): the
  // shared one where there is one, else a new string.
  Value char_at(size_t at, size_t end) const;
  // Only for a payload nobody else holds (reference count 1).
  void append(const StrObj& more);
  // The bytes of text the block holds after the header.
  size_t room() const;
  // Whether two strings hold the same text.
  bool same_text(const StrObj& o) const;

 private:
  static constexpr uint32_t kCountUnknown = (uint32_t{1} << 31) - 1;
  // The size, the block's class and whether the text is elsewhere share
  // one word, written once when the object is made.
  static constexpr uint64_t kSizeMask = (uint64_t{1} << 56) - 1;
  static constexpr int kClassShift = 56;
  static constexpr uint64_t kBig = uint64_t{1} << 63;
  // A block of none of the slab's classes: malloc's, sized to its text.
  static constexpr unsigned kHeapBlock = 127;
  static uint32_t packed_count(size_t n) {
    return n < kCountUnknown ? static_cast<uint32_t>(n) : kCountUnknown;
  }
  StrObj(size_t bytes, unsigned cls, bool is_ascii, size_t n)
      : cps_(packed_count(n)), ascii(is_ascii), meta_(bytes | uint64_t{cls} << kClassShift) {
    if (!is_ascii) offsets_ = nullptr;
  }
  ~StrObj() = default;

  bool is_big() const { return (meta_ & kBig) != 0; }
  unsigned block_class() const { return static_cast<unsigned>(meta_ >> kClassShift) & 0x7F; }
  const char* tail() const { return reinterpret_cast<const char*>(this) + kHeader; }
  char* tail() { return reinterpret_cast<char*>(this) + kHeader; }
  std::string* big() const {
    std::string* p;
    std::memcpy(&p, tail(), sizeof p);
    return p;
  }
  // Where the code points of non-ASCII text lie: the offset of every
  // kMarkEvery-th one, so finding any code point scans at most kMarkEvery
  // of them from a mark, and the one found last, so a walk through the
  // text (indexing position by position, slicing a window along it) scans
  // only from there to the next.
  struct Offsets {
    std::vector<size_t> marks;
    size_t last_cp = 0;
    size_t last_at = 0;
  };
  size_t offset_slow(size_t cp) const;
  size_t locate(size_t cp, bool remember) const;
  Offsets& offsets() const { return offsets_ ? *offsets_ : build_offsets(); }
  Offsets& build_offsets() const;
  size_t count_slow() const;
  static StrObj* make_heap(size_t bytes, bool is_ascii, size_t n);
  static StrObj* one_char(char c);
  static void destroy_slow(StrObj* o);

  uint64_t meta_;
  union {
    // ASCII text: its hash, 0 until computed.
    mutable size_t hash_ = 0;
    // Other text: where its code points lie (Offsets), built on its first
    // indexing far into it.
    mutable Offsets* offsets_;
  };
};
static_assert(sizeof(StrObj) == StrObj::kHeader);

inline StrObj* StrObj::make_uninit(size_t bytes, bool is_ascii, size_t n) {
  if (bytes > str_slab::kLargestBlock - kHeader) [[unlikely]]
    return make_heap(bytes, is_ascii, n);
  const unsigned cls = str_slab::class_for(kHeader + bytes);
  return new (str_slab::take(cls)) StrObj(bytes, cls, is_ascii, n);
}

inline const Value* StrObj::shared_char(size_t at) const {
  const char* p = data() + at;
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead < 0x80) return &Value::ascii_char_in_place(static_cast<char>(lead));
  // U+0080 to U+00FF: C2 or C3 and one continuation byte.
  if ((lead & 0xFE) != 0xC2 || at + 1 >= size()) return nullptr;
  const auto next = static_cast<unsigned char>(p[1]);
  if ((next & 0xC0) != 0x80) return nullptr;
  return &Value::latin1_char_in_place(char32_t{lead & 0x1Fu} << 6 | (next & 0x3Fu));
}

inline Value Value::str_ascii(std::string_view s) {
  return adopt(Str, StrObj::make(s, true, s.size()));
}

// Copies the text of a new string. Most strings are short, and a short
// copy done here in two overlapping moves costs less than the call.
inline void copy_text(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

inline bool StrObj::same_text(const StrObj& o) const {
  if (this == &o) return true;
  const size_t n = size();
  if (n != o.size()) return false;
  const char* a = data();
  const char* b = o.data();
  // Short texts, map keys mostly, compare as two overlapping words.
  if (n >= 8 && n <= 16) {
    uint64_t x0, x1, y0, y1;
    std::memcpy(&x0, a, 8);
    std::memcpy(&y0, b, 8);
    std::memcpy(&x1, a + n - 8, 8);
    std::memcpy(&y1, b + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  // Other texts differ mostly in their first byte.
  return n == 0 || (a[0] == b[0] && std::memcmp(a, b, n) == 0);
}

inline StrObj* StrObj::make(std::string_view t, bool is_ascii, size_t n) {
  // One-character ASCII text is shared, so taking a character or splitting
  // into letters allocates nothing.
  if (t.size() == 1 && is_ascii) return one_char(t[0]);
  StrObj* o = make_uninit(t.size(), is_ascii, n);
  copy_text(o->tail(), t.data(), t.size());
  return o;
}

inline Value StrObj::char_at(size_t at, size_t end) const {
  if (const Value* shared = shared_char(at)) return *shared;
  return Value::adopt(Value::Str, make(text().substr(at, end - at), false, 1));
}

inline void StrObj::destroy(StrObj* o) {
  // The common case, ASCII text in a slab block, has nothing else to drop:
  // the class and the flag of text held elsewhere sit above the size.
  const uint64_t top = o->meta_ >> kClassShift;
  if (!o->ascii || top >= kHeapBlock) [[unlikely]]
    return destroy_slow(o);
  str_slab::give(static_cast<unsigned>(top), o);
}

// The "in use for writing" flag marks a container that an assignment path
// is writing through, so that a second write into it can fault cleanly.
struct ListObj : GcObj {
  ValueArray items;
  bool writing = false;
  explicit ListObj(ValueArray v) : GcObj(GcKind::List), items(std::move(v)) {}
};

// A map key: an int, a str or a bool; keys of different kinds never match.
class MapKey {
 public:
  MapKey() = default;  // an erased entry's key; equal to no real key
  static std::optional<MapKey> from_value(const Value& v);
  static MapKey of_int(int64_t i) { return MapKey(Value::integer(i)); }
  static MapKey of_str(std::string s) { return MapKey(Value::str(std::move(s))); }

  const Value& value() const { return v_; }
  bool operator==(const MapKey& o) const;

  // The hash a map's table keeps in the key.
  uint32_t kept_hash() const { return v_.spare(); }
  void keep_hash(uint32_t h) { v_.set_spare(h); }

 private:
  explicit MapKey(Value v) : v_(std::move(v)) {}
  Value v_;
};

template <>
inline constexpr bool kRelocatable<MapKey> = true;

struct MapKeyHash {
  size_t operator()(const MapKey& k) const;
  static uint32_t kept(const MapKey& k) { return k.kept_hash(); }
  static void keep(MapKey& k, uint32_t h) { k.keep_hash(h); }
};

static_assert(kRelocatable<ValueMap::value_type>);

struct MapObj : GcObj {
  ValueMap map;
  bool writing = false;
  explicit MapObj(ValueMap m) : GcObj(GcKind::Map), map(std::move(m)) {}
};

// A struct type as values see it: its name as the program spells it and
// its field names in declaration order. Owned by the interpreter, which
// outlives every value of its run.
struct StructType {
  Sym name;
  std::vector<Sym> fields;
  int field_index(Sym f) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == f) return static_cast<int>(i);
    return -1;
  }
};

struct StructObj : GcObj {
  const StructType* type;
  std::vector<Value> fields;  // in declaration order
  StructObj(const StructType* t, std::vector<Value> f)
      : GcObj(GcKind::Struct), type(t), fields(std::move(f)) {}
};

// The payload of an error value. Error values are never written after they
// are made, so sharing one payload is the same as copying it.
struct ErrVal;

// The error an error wraps. Dropping a chain of millions of wrapped errors
// unlinks it one error at a time instead of recursing down the chain.
class ErrCause {
 public:
  ErrCause() = default;
  ErrCause(std::nullptr_t) {}
  ErrCause(std::shared_ptr<const ErrVal> p) : p_(std::move(p)) {}
  ErrCause(const ErrCause&) = default;
  ErrCause(ErrCause&&) = default;
  ErrCause& operator=(const ErrCause&) = default;
  ErrCause& operator=(ErrCause&&) = default;
  ~ErrCause();

  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  const ErrVal& operator*() const { return *p_; }
  const ErrVal* operator->() const { return p_.get(); }
  const ErrVal* get() const { return p_.get(); }

 private:
  std::shared_ptr<const ErrVal> p_;
};

// The traceback of an error that came from Python, as text. Formatting one
// rereads the source file of every frame, and most errors are handled
// without anyone looking at it, so the bridge hands over a source that
// makes the text on first read; dropping the last error that holds it drops
// the Python traceback. Errors of every other kind have none and read as "".
class Traceback {
 public:
  // Makes the text once, on the first read from any thread, and keeps it.
  struct Source {
    virtual ~Source() = default;
    virtual const std::string& text() const = 0;
  };

  Traceback() = default;
  // A text known already (errors made without Python give "").
  Traceback(std::string text);
  Traceback(const char* text) : Traceback(std::string(text)) {}
  explicit Traceback(std::shared_ptr<const Source> source) : src_(std::move(source)) {}

  const std::string& text() const;
  // Reads as its text wherever a string is wanted.
  operator const std::string&() const { return text(); }

 private:
  std::shared_ptr<const Source> src_;
};

struct ErrVal {
  std::string msg;
  std::string pytype;
  Traceback traceback;
  std::string origin;  // "FILE:LINE" or "line N"; empty until stamped
  ErrCause cause;
};

struct ErrObj : Obj {
  ErrVal e;
  explicit ErrObj(ErrVal v) : e(std::move(v)) {}
};

struct TupleObj : GcObj {
  std::vector<Value> items;
  explicit TupleObj(std::vector<Value> v) : GcObj(GcKind::Tuple), items(std::move(v)) {}
};

// The storage of one variable. Scopes and closures share cells, so an
// assignment through one is seen by the other. The variables a function
// literal may capture get their cells from a pool; every other one lives
// in its call's frame, where releasing the cell only drops its value.
struct Cell {
  uint32_t rc = 1;
  bool writing = false;
  bool on_frame = false;
  Value v;

  static Cell* make(Value v);
  void retain() { ++rc; }
  void release() {
    if (--rc != 0) return;
    if (on_frame)
      this->~Cell();
    else
      recycle();
  }

 private:
  void recycle();
};

// The cells a closure captured. Most literals capture a few variables:
// those live in the closure itself, which then costs one allocation.
class CapturedCells {
 public:
  CapturedCells() = default;
  CapturedCells(CapturedCells&& o) noexcept {
    if (o.p_ == o.inline_) {
      std::copy_n(o.inline_, o.n_, inline_);
    } else {
      p_ = o.p_;
      cap_ = o.cap_;
    }
    n_ = o.n_;
    o.p_ = o.inline_;
    o.n_ = 0;
    o.cap_ = kInline;
  }
  CapturedCells& operator=(CapturedCells&&) = delete;
  ~CapturedCells() {
    if (p_ != inline_) delete[] p_;
  }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  void push_back(Cell* c) {
    if (n_ == cap_) grow(size_t{cap_} * 2);
    p_[n_++] = c;
  }
  void clear() { n_ = 0; }
  size_t size() const { return n_; }
  Cell* const* data() const { return p_; }
  Cell* operator[](size_t i) const { return p_[i]; }
  Cell* const* begin() const { return p_; }
  Cell* const* end() const { return p_ + n_; }

 private:
  static constexpr uint32_t kInline = 3;
  void grow(size_t cap) {
    Cell** p = new Cell*[cap];
    std::copy_n(p_, n_, p);
    if (p_ != inline_) delete[] p_;
    p_ = p;
    cap_ = static_cast<uint32_t>(cap);
  }

  Cell** p_ = inline_;
  uint32_t n_ = 0;
  uint32_t cap_ = kInline;
  Cell* inline_[kInline];
};

// A function literal's value. The literal itself (parameters, result types
// and body) stays in the program's tree, which outlives the run; the
// closure keeps the file of the function that created it for error origins.
struct ClosureObj : GcObj {
  const node::Lambda* lit;
  const std::string* file;  // null when the creating code has no file
  CapturedCells captured;   // in the order of the literal's capture list
  ClosureObj(const node::Lambda* l, const std::string* f)
      : GcObj(GcKind::Closure), lit(l), file(f) {}
  ~ClosureObj() {
    for (Cell* c : captured)
      if (c) c->release();
  }
};

inline std::string_view Value::text() const { return str_obj()->text(); }
inline ValueArray& Value::items() const { return list_obj()->items; }
inline const std::vector<Value>& Value::elems() const { return tuple_obj()->items; }
inline const ErrVal& Value::err() const { return err_obj()->e; }

// Values of an enclosing kind are rendered and compared at most this deep;
// beyond it rendering shows "..." and equality reports TooDeep.
constexpr int kMaxDepth = 256;

// The copy a list or map builtin `clone` makes: one level deep.
Value clone_container(const Value& v);

}  // namespace kelvo
