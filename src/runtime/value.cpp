#include "runtime/value.h"

namespace kelvo {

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

Value clone_container(const Value& v) {
  if (v.is(Value::List)) return Value::list(v.items());
  ValueMap copy = v.map_obj()->map;
  return Value::map(std::move(copy));
}

}  // namespace kelvo
