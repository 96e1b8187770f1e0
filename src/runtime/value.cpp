#include "runtime/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "base/symbols.h"
#include "base/utf8.h"

namespace kelvo {

// ---- construction and release ----

StrObj::StrObj(std::string t) : s(std::move(t)) {
  ascii = utf8::is_ascii(s);
  cps = ascii ? s.size() : utf8::count(s);
}

size_t StrObj::hashed() const {
  if (hash == 0) {
    size_t h = std::hash<std::string_view>()(s);
    hash = h == 0 ? 1 : h;
  }
  return hash;
}

size_t StrObj::offset_slow(size_t cp) const {
  size_t at = 0;
  size_t left = cp;
  if (cp >= kMarkEvery) {
    if (!marks) {
      marks = new std::vector<size_t>();
      marks->reserve(cps / kMarkEvery + 1);
      size_t i = 0;
      for (size_t n = 0; i < s.size(); ++n) {
        if (n % kMarkEvery == 0) marks->push_back(i);
        utf8::decode(s, i);
      }
      if (cps % kMarkEvery == 0) marks->push_back(i);
    }
    at = (*marks)[cp / kMarkEvery];
    left = cp % kMarkEvery;
  }
  for (; left > 0; --left) utf8::decode(s, at);
  return at;
}

void StrObj::append(std::string_view more) {
  delete std::exchange(marks, nullptr);
  s += more;
  const bool more_ascii = utf8::is_ascii(more);
  cps += more_ascii ? more.size() : utf8::count(more);
  ascii = ascii && more_ascii;
  hash = 0;
}

namespace {

// String objects are made and dropped at a high rate, so they are carved
// from slabs and recycled through a per-thread free list linked through the
// blocks' first bytes: no heap call and no heap header per string. The
// list is plain data, usable at any point of a thread's life. When a thread
// ends its free blocks move to a shared list that the next thread to run
// short takes over, and frees after that go straight to the shared list, so
// a string may be made on one thread and freed on another. Slabs are never
// returned: the blocks of a big list that was dropped wait for the next
// strings.
struct StrFreeList {
  void* head = nullptr;
  bool drain_armed = false;
  bool closed = false;
};
constinit thread_local StrFreeList str_free;

constexpr size_t kStrSlabBlocks = 1024;

// Free blocks left by threads that ended are kept as the chains those
// threads held, so handing a chain over never walks it.
struct StrShared {
  std::mutex mu;
  std::vector<void*> chains;  // each the head of a null-terminated chain
  std::vector<void*> slabs;   // every slab, kept reachable
};
StrShared& str_shared() {
  static StrShared* s = new StrShared;  // outlives every thread's strings
  return *s;
}

void*& next_of(void* block) { return *static_cast<void**>(block); }

void push_orphan(void* block) {
  StrShared& sh = str_shared();
  std::lock_guard<std::mutex> lock(sh.mu);
  if (sh.chains.empty()) {
    next_of(block) = nullptr;
    sh.chains.push_back(block);
  } else {
    next_of(block) = sh.chains.back();
    sh.chains.back() = block;
  }
}

struct StrFreeDrain {
  ~StrFreeDrain() {
    str_free.closed = true;
    void* head = std::exchange(str_free.head, nullptr);
    if (!head) return;
    StrShared& sh = str_shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.chains.push_back(head);
  }
};

void arm_str_drain() {
  // Constructing the drain registers its destructor for this thread.
  thread_local StrFreeDrain drain;
  (void)drain;
  str_free.drain_armed = true;
}

// Fills this thread's empty free list: with the orphaned blocks if there
// are any, else with a new slab.
void refill_str_free() {
  StrFreeList& fl = str_free;
  if (!fl.drain_armed) arm_str_drain();
  StrShared& sh = str_shared();
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    if (!sh.chains.empty()) {
      fl.head = sh.chains.back();
      sh.chains.pop_back();
      return;
    }
  }
  char* slab = static_cast<char*>(::operator new(kStrSlabBlocks * sizeof(StrObj)));
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.slabs.push_back(slab);
  }
  for (size_t i = kStrSlabBlocks; i-- > 0;) {
    void* block = slab + i * sizeof(StrObj);
    next_of(block) = fl.head;
    fl.head = block;
  }
}

// The slow paths stay out of line so the common ones are a few loads.
[[gnu::noinline]] void* str_block_slow(size_t size) {
  if (size != sizeof(StrObj)) return ::operator new(size);
  if (str_free.closed) {
    // This thread is ending; its blocks went to the shared list.
    StrShared& sh = str_shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    if (!sh.chains.empty()) {
      void* p = sh.chains.back();
      if (next_of(p))
        sh.chains.back() = next_of(p);
      else
        sh.chains.pop_back();
      return p;
    }
    // A stand-alone block; once freed it joins the shared list.
    return ::operator new(size);
  }
  refill_str_free();
  void* p = str_free.head;
  str_free.head = next_of(p);
  return p;
}

[[gnu::noinline]] void str_unblock_slow(void* p, size_t size) {
  if (size != sizeof(StrObj)) {
    ::operator delete(p);
    return;
  }
  if (str_free.closed) {
    push_orphan(p);
    return;
  }
  arm_str_drain();
  next_of(p) = str_free.head;
  str_free.head = p;
}

}  // namespace

void* StrObj::operator new(size_t size) {
  StrFreeList& fl = str_free;
  void* p = fl.head;
  if (size != sizeof(StrObj) || !p) [[unlikely]]
    return str_block_slow(size);
  fl.head = next_of(p);
  return p;
}

void StrObj::operator delete(void* p, size_t size) {
  StrFreeList& fl = str_free;
  // Armed once per thread, and never again after the thread's drain ran.
  if (size != sizeof(StrObj) || !fl.drain_armed || fl.closed) [[unlikely]] {
    str_unblock_slow(p, size);
    return;
  }
  next_of(p) = fl.head;
  fl.head = p;
}

Value Value::ascii_char(char c) {
  thread_local std::vector<Value> table = [] {
    std::vector<Value> t;
    for (int i = 0; i < 128; ++i) t.push_back(Value::str(std::string(1, static_cast<char>(i))));
    return t;
  }();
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
  auto* o = new StrObj(std::string_view(), x.ascii && y.ascii, x.cps + y.cps);
  const size_t n = x.s.size() + y.s.size();
  if (n > o->s.capacity()) o->s.reserve(n);
  o->s.append(x.s);
  o->s.append(y.s);
  return adopt(Str, o);
}
Value Value::list(std::vector<Value> items) { return adopt(List, new ListObj(std::move(items))); }
Value Value::map(ValueMap entries) { return adopt(Map, new MapObj(std::move(entries))); }
Value Value::error(ErrVal e) { return adopt(Error, new ErrObj(std::move(e))); }
Value Value::tuple(std::vector<Value> items) {
  return adopt(Tuple, new TupleObj(std::move(items)));
}

void Value::destroy() {
  switch (tag()) {
    case Str:
      delete str_obj();
      break;
    case List:
      delete list_obj();
      break;
    case Map:
      delete map_obj();
      break;
    case Struct:
      delete struct_obj();
      break;
    case Error:
      delete err_obj();
      break;
    case Tuple:
      delete tuple_obj();
      break;
    case Func:
      delete closure_obj();
      break;
    default:
      break;
  }
}

StructObj* Value::unique_struct() {
  StructObj* s = struct_obj();
  if (s->rc > 1) {
    auto* copy = new StructObj(s->type, s->fields);
    --s->rc;
    u_.p = copy;
    s = copy;
  }
  return s;
}

// ---- cells ----

namespace {

// Cells are recycled through a per-thread free list: variables come and go
// with every call and loop iteration, and a pooled cell costs no malloc.
struct CellPool {
  std::vector<Cell*> free;
  ~CellPool() {
    for (Cell* c : free) ::operator delete(c);
  }
};
thread_local CellPool cell_pool;

}  // namespace

Cell* Cell::make(Value v) {
  auto& pool = cell_pool.free;
  if (pool.empty()) {
    Cell* c = new Cell();
    c->v = std::move(v);
    return c;
  }
  Cell* raw = pool.back();
  pool.pop_back();
  return new (raw) Cell{1, false, std::move(v)};
}

void Cell::recycle() {
  this->~Cell();
  cell_pool.free.push_back(this);
}

// ---- map keys ----

std::optional<MapKey> MapKey::from_value(const Value& v) {
  switch (v.tag()) {
    case Value::Int:
    case Value::Str:
    case Value::Bool:
      return MapKey(v);
    default:
      return std::nullopt;
  }
}

bool MapKey::operator==(const MapKey& o) const {
  if (v_.tag() != o.v_.tag()) return false;
  if (v_.is(Value::Str)) {
    const StrObj* a = v_.str_obj();
    const StrObj* b = o.v_.str_obj();
    return a == b || a->s == b->s;
  }
  return v_.as_int() == o.v_.as_int();
}

size_t MapKeyHash::operator()(const MapKey& k) const {
  const Value& v = k.value();
  if (v.is(Value::Str)) return v.str_obj()->hashed();
  // Neighbouring integers stay neighbours (lookups in order touch memory
  // in order, as counters and indices do), while the higher bits are folded
  // down so that strided keys still spread over the table.
  const uint64_t x = static_cast<uint64_t>(v.as_int()) + v.tag();
  return static_cast<size_t>(x ^ (x >> 7) ^ (x >> 17) ^ (x >> 31) ^ (x >> 47));
}

// ---- equality ----

Eq eq_seq(const std::vector<Value>& a, const std::vector<Value>& b, int depth) {
  if (a.size() != b.size()) return Eq::False;
  for (size_t i = 0; i < a.size(); ++i) {
    Eq r = eq_value(a[i], b[i], depth);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

namespace {

Eq eq_map(const MapObj* a, const MapObj* b, int depth) {
  if (a->map.size() != b->map.size()) return Eq::False;
  for (const auto& [k, v] : a->map) {
    auto it = b->map.find(k);
    if (it == b->map.end()) return Eq::False;
    Eq r = eq_value(v, it->second, depth + 1);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

Eq eq_struct(const StructObj* a, const StructObj* b, int depth) {
  if (a == b) return Eq::True;
  if (a->type->name != b->type->name || a->fields.size() != b->fields.size()) return Eq::False;
  for (size_t i = 0; i < a->fields.size(); ++i) {
    int j = b->type->field_index(a->type->fields[i]);
    if (j < 0) return Eq::False;
    Eq r = eq_value(a->fields[i], b->fields[j], depth + 1);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

Eq of(bool b) { return b ? Eq::True : Eq::False; }

}  // namespace

Eq eq_value(const Value& a, const Value& b, int depth) {
  if (depth > kMaxDepth) return Eq::TooDeep;
  if (a.tag() != b.tag()) return Eq::False;
  switch (a.tag()) {
    case Value::Int:
    case Value::Bool:
      return of(a.as_int() == b.as_int());
    case Value::Float:
      return of(a.as_float() == b.as_float());
    case Value::Str:
      return of(a.str_obj() == b.str_obj() || a.text() == b.text());
    case Value::None:
      return Eq::True;
    case Value::List: {
      if (a.list_obj() == b.list_obj()) return Eq::True;
      return eq_seq(a.items(), b.items(), depth + 1);
    }
    case Value::Map:
      if (a.map_obj() == b.map_obj()) return Eq::True;
      return eq_map(a.map_obj(), b.map_obj(), depth);
    case Value::Struct:
      return eq_struct(a.struct_obj(), b.struct_obj(), depth);
    case Value::Tuple:
      return eq_seq(a.elems(), b.elems(), depth + 1);
    default:
      return Eq::False;
  }
}

// ---- rendering ----

namespace {

PyRenderHook py_render_hook = nullptr;

void render_seq(std::string& out, const std::vector<Value>& items, int depth) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    render_into(out, items[i], depth);
  }
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits come in scientific form ("d.ddde±x");
  // they are then laid out positionally, padding with zeros.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The value is 0.DIGITS times 10^(exp+1).
  int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
}

}  // namespace

void set_py_render_hook(PyRenderHook hook) { py_render_hook = hook; }

std::string render_float(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

void render_into(std::string& out, const Value& v, int depth) {
  if (depth > kMaxDepth) {
    out += "...";
    return;
  }
  switch (v.tag()) {
    case Value::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Float:
      append_float(out, v.as_float());
      return;
    case Value::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Str:
      out += v.text();
      return;
    case Value::List:
      out += '[';
      render_seq(out, v.items(), depth + 1);
      out += ']';
      return;
    case Value::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.map_obj()->map) {
        if (!first) out += ", ";
        first = false;
        render_into(out, k.value(), depth + 1);
        out += ": ";
        render_into(out, x, depth + 1);
      }
      out += '}';
      return;
    }
    case Value::Struct: {
      const StructObj* s = v.struct_obj();
      out += sym_text(s->type->name);
      out += '{';
      for (size_t i = 0; i < s->fields.size(); ++i) {
        if (i) out += ", ";
        out += sym_text(s->type->fields[i]);
        out += ": ";
        render_into(out, s->fields[i], depth + 1);
      }
      out += '}';
      return;
    }
    case Value::None:
      out += "none";
      return;
    case Value::Py:
      out += py_render_hook ? py_render_hook(v) : std::string("py");
      return;
    case Value::Error:
      out += "error(";
      out += v.err().msg;
      out += ')';
      return;
    case Value::Func:
      out += "fn";
      return;
    case Value::Module:
      out += "module ";
      out += sym_text(v.as_sym());
      return;
    case Value::Ctx:
      out += "ctx";
      return;
    case Value::Tuple:
      render_seq(out, v.elems(), depth + 1);
      return;
    case Value::Unit:
      out += "()";
      return;
  }
}

std::string render_depth(const Value& v, int depth) {
  std::string out;
  render_into(out, v, depth);
  return out;
}

Value clone_container(const Value& v) {
  if (v.is(Value::List)) return Value::list(v.items());
  ValueMap copy = v.map_obj()->map;
  return Value::map(std::move(copy));
}

}  // namespace kelvo
