#include "runtime/value.h"

#include <cstdlib>

#include "runtime/thread_list.h"

namespace kelvo {

Value Value::list(ValueArray items) { return adopt(List, new ListObj(std::move(items))); }
Value Value::map(ValueMap entries) { return adopt(Map, new MapObj(std::move(entries))); }
Value Value::error(ErrVal e) { return adopt(Error, new ErrObj(std::move(e))); }
Value Value::tuple(std::vector<Value> items) {
  return adopt(Tuple, new TupleObj(std::move(items)));
}

namespace {

// Dropping a value drops what it holds, and a value nested millions deep
// (a struct holding a list of itself, a chain of closures) would recurse
// that deep on the native stack. While one drop runs, the payloads whose
// count reaches zero inside it are queued and freed by that outermost drop
// one after another instead. Plain data, so drops from other thread-local
// destructors at a thread's end still work.
struct Pending {
  Obj* obj;
  Value::Tag tag;
};
struct DropList {
  ThreadList<Pending, 256> queue;
  bool active = false;
};
constinit thread_local DropList drops;

void free_payload(Value::Tag tag, Obj* o) {
  switch (tag) {
    case Value::List:
      delete static_cast<ListObj*>(o);
      break;
    case Value::Map:
      delete static_cast<MapObj*>(o);
      break;
    case Value::Struct:
      delete static_cast<StructObj*>(o);
      break;
    case Value::Tuple:
      delete static_cast<TupleObj*>(o);
      break;
    case Value::Func:
      delete static_cast<ClosureObj*>(o);
      break;
    default:
      break;
  }
}

}  // namespace

void Value::destroy() {
  const Tag t = tag();
  // Strings and errors hold no values: nothing nests below them.
  if (t == Str) {
    StrObj::destroy(str_obj());
    return;
  }
  if (t == Error) {
    delete err_obj();
    return;
  }
  DropList& d = drops;
  if (d.active) {
    d.queue.push(Pending{u_.p, t});
    return;
  }
  d.active = true;
  free_payload(t, u_.p);
  while (d.queue.size > 0) {
    const Pending p = d.queue.pop();
    free_payload(p.tag, p.obj);
  }
  // A huge drop's queue is not kept for the thread's lifetime.
  if (d.queue.cap > 4096) d.queue.release();
  d.active = false;
}

bool Value::dropping() { return drops.active; }

namespace {

struct FixedText final : Traceback::Source {
  std::string s;
  explicit FixedText(std::string t) : s(std::move(t)) {}
  const std::string& text() const override { return s; }
};

}  // namespace

Traceback::Traceback(std::string text) {
  if (!text.empty()) src_ = std::make_shared<const FixedText>(std::move(text));
}

const std::string& Traceback::text() const {
  static const std::string none;
  return src_ ? src_->text() : none;
}

ErrCause::~ErrCause() {
  // Each error of a chain only this one holds is freed here in turn: the
  // next is held while its predecessor goes, so that one stops at it.
  std::shared_ptr<const ErrVal> p = std::move(p_);
  while (p && p.use_count() == 1) {
    std::shared_ptr<const ErrVal> next = p->cause.p_;
    p = std::move(next);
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
// Plain data that is never destroyed: when the thread ends its cells are
// freed, and a cell released after that (by a value another thread-local
// destructor drops) is freed at once.
struct CellPool {
  Cell** items = nullptr;
  size_t size = 0;
  size_t cap = 0;
  bool watched = false;  // its thread's end is awaited
  bool ended = false;    // its thread has ended
};
constinit thread_local CellPool cell_pool;

void end_pool(void* p) {
  auto* pool = static_cast<CellPool*>(p);
  for (size_t i = 0; i < pool->size; ++i) ::operator delete(pool->items[i]);
  std::free(pool->items);
  *pool = CellPool{.watched = true, .ended = true};
}

// Room for one more cell; false once the thread has ended.
bool grow(CellPool& pool) {
  if (!pool.watched) {
    pool.watched = true;
    if (!thread_list::at_thread_end(&end_pool, &pool)) pool.ended = true;
  }
  if (pool.ended) return false;
  pool.cap = pool.cap ? pool.cap * 2 : 64;
  pool.items = static_cast<Cell**>(std::realloc(pool.items, pool.cap * sizeof(Cell*)));
  if (!pool.items) std::abort();
  return true;
}

}  // namespace

Cell* Cell::make(Value v) {
  CellPool& pool = cell_pool;
  if (pool.size == 0) {
    Cell* c = new Cell();
    c->v = std::move(v);
    return c;
  }
  Cell* raw = pool.items[--pool.size];
  return new (raw) Cell{1, false, false, std::move(v)};
}

void Cell::recycle() {
  this->~Cell();
  CellPool& pool = cell_pool;
  if (pool.size == pool.cap && !grow(pool)) {
    ::operator delete(this);
    return;
  }
  pool.items[pool.size++] = this;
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
  if (v_.is(Value::Str)) return v_.str_obj()->same_text(*o.v_.str_obj());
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

Value clone_container(const Value& v) {
  if (v.is(Value::List)) return Value::list(v.items());
  ValueMap copy = v.map_obj()->map;
  return Value::map(std::move(copy));
}

}  // namespace kelvo
