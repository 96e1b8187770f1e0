#include "runtime/cycles.h"

#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "runtime/thread_list.h"
#include "runtime/value.h"

namespace kelvo {

namespace {

constexpr size_t kFirstCollection = 20000;

// The containers of this thread, with their kind in the low bits of each
// pointer.
struct Registry {
  ThreadList<uintptr_t, 1024> list;
  size_t threshold = kFirstCollection;
  bool collecting = false;
};
constinit thread_local Registry registry;

uintptr_t entry(GcObj* o, GcKind k) {
  return reinterpret_cast<uintptr_t>(o) | static_cast<uintptr_t>(k);
}
GcObj* obj_of(uintptr_t e) { return reinterpret_cast<GcObj*>(e & ~uintptr_t{7}); }
GcKind kind_of(uintptr_t e) { return static_cast<GcKind>(e & 7); }

// The container a value refers to, if any.
GcObj* container_of(const Value& v) {
  if (!v.counted()) return nullptr;
  switch (v.tag()) {
    case Value::List:
      return v.list_obj();
    case Value::Map:
      return v.map_obj();
    case Value::Struct:
      return v.struct_obj();
    case Value::Tuple:
      return v.tuple_obj();
    case Value::Func:
      return v.closure_obj();
    default:
      return nullptr;
  }
}

// Calls `on_value` for every value a container holds directly and
// `on_cell` for every cell a closure captured.
template <class OnValue, class OnCell>
void each_child(uintptr_t e, OnValue on_value, OnCell on_cell) {
  GcObj* o = obj_of(e);
  switch (kind_of(e)) {
    case GcKind::List:
      for (const Value& v : static_cast<ListObj*>(o)->items) on_value(v);
      break;
    case GcKind::Map:
      for (const auto& [k, v] : static_cast<MapObj*>(o)->map) on_value(v);
      break;
    case GcKind::Struct:
      for (const Value& v : static_cast<StructObj*>(o)->fields) on_value(v);
      break;
    case GcKind::Tuple:
      for (const Value& v : static_cast<TupleObj*>(o)->items) on_value(v);
      break;
    case GcKind::Closure:
      for (Cell* c : static_cast<ClosureObj*>(o)->captured)
        if (c) on_cell(c);
      break;
  }
}

// Empties a container that only cycles hold, which lets go of everything
// it refers to.
void empty(uintptr_t e) {
  GcObj* o = obj_of(e);
  switch (kind_of(e)) {
    case GcKind::List:
      ValueArray().swap(static_cast<ListObj*>(o)->items);
      break;
    case GcKind::Map:
      static_cast<MapObj*>(o)->map.clear();
      break;
    case GcKind::Struct:
      std::vector<Value>().swap(static_cast<StructObj*>(o)->fields);
      break;
    case GcKind::Tuple:
      std::vector<Value>().swap(static_cast<TupleObj*>(o)->items);
      break;
    case GcKind::Closure: {
      auto captured = std::move(static_cast<ClosureObj*>(o)->captured);
      static_cast<ClosureObj*>(o)->captured.clear();
      for (Cell* c : captured)
        if (c) c->release();
      break;
    }
  }
}

Value::Tag tag_of(GcKind k) {
  switch (k) {
    case GcKind::List:
      return Value::List;
    case GcKind::Map:
      return Value::Map;
    case GcKind::Struct:
      return Value::Struct;
    case GcKind::Tuple:
      return Value::Tuple;
    case GcKind::Closure:
      return Value::Func;
  }
  return Value::None;
}

class Collection {
 public:
  size_t run() {
    const Registry& r = registry;
    refs_.resize(r.list.size);
    for (size_t i = 0; i < r.list.size; ++i) refs_[i] = obj_of(r.list.items[i])->rc;
    for (size_t i = 0; i < r.list.size; ++i)
      each_child(
          r.list.items[i], [this](const Value& v) { drop_ref(v); },
          [this](Cell* c) { drop_cell_ref(c); });
    alive_.assign(r.list.size, 0);
    for (size_t i = 0; i < r.list.size; ++i)
      if (refs_[i] > 0) mark(obj_of(r.list.items[i]));
    for (auto& [cell, info] : cells_)
      if (info.refs > 0) mark_cell(cell);
    return free_rest();
  }

 private:
  struct CellInfo {
    int64_t refs;
    bool alive = false;
  };

  void drop_ref(const Value& v) {
    if (GcObj* c = container_of(v)) --refs_[c->gc_index];
  }
  void drop_cell_ref(Cell* c) {
    auto [it, fresh] = cells_.try_emplace(c, CellInfo{static_cast<int64_t>(c->rc)});
    --it->second.refs;
    // The cell's own reference is taken off once, when it is first met.
    if (fresh) drop_ref(c->v);
  }

  void mark(GcObj* o) {
    if (alive_[o->gc_index]) return;
    alive_[o->gc_index] = 1;
    work_.push_back(o);
    drain();
  }
  void mark_cell(Cell* c) {
    CellInfo& info = cells_.at(c);
    if (info.alive) return;
    info.alive = true;
    if (GcObj* o = container_of(c->v)) mark(o);
  }
  void drain() {
    while (!work_.empty()) {
      GcObj* o = work_.back();
      work_.pop_back();
      each_child(
          registry.list.items[o->gc_index],
          [this](const Value& v) {
            GcObj* c = container_of(v);
            if (c && !alive_[c->gc_index]) {
              alive_[c->gc_index] = 1;
              work_.push_back(c);
            }
          },
          [this](Cell* cell) {
            CellInfo& info = cells_.at(cell);
            if (info.alive) return;
            info.alive = true;
            GcObj* c = container_of(cell->v);
            if (c && !alive_[c->gc_index]) {
              alive_[c->gc_index] = 1;
              work_.push_back(c);
            }
          });
    }
  }

  size_t free_rest() {
    const Registry& r = registry;
    std::vector<std::pair<uintptr_t, Value>> dead;
    for (size_t i = 0; i < r.list.size; ++i) {
      if (alive_[i]) continue;
      GcObj* o = obj_of(r.list.items[i]);
      ++o->rc;  // held here, so emptying the others cannot free it yet
      dead.emplace_back(r.list.items[i], Value::adopt(tag_of(kind_of(r.list.items[i])), o));
    }
    for (auto& d : dead) empty(d.first);
    const size_t n = dead.size();
    dead.clear();  // the last references: freed through the ordinary path
    return n;
  }

  std::vector<int64_t> refs_;
  std::vector<uint8_t> alive_;
  std::vector<GcObj*> work_;
  std::unordered_map<Cell*, CellInfo> cells_;
};

void maybe_collect() {
  Registry& r = registry;
  if (r.list.size < r.threshold || r.collecting || Value::dropping()) return;
  cycles::collect();
  r.threshold = std::max(kFirstCollection, r.list.size * 2);
}

}  // namespace

GcObj::GcObj(GcKind kind) {
  maybe_collect();
  gc_index = static_cast<uint32_t>(registry.list.size);
  registry.list.push(entry(this, kind));
}

GcObj::~GcObj() {
  Registry& r = registry;
  // A container let go on a thread other than its own (after that thread
  // ended) is not in this thread's list.
  if (gc_index >= r.list.size || obj_of(r.list.items[gc_index]) != this) [[unlikely]]
    return;
  const uintptr_t last = r.list.pop();
  if (obj_of(last) != this) {
    r.list.items[gc_index] = last;
    obj_of(last)->gc_index = gc_index;
  }
}

namespace cycles {

// Out of line: a run that never made a container that can form a cycle
// (a typical script) asks for a collection only at its end, and finds none.
[[gnu::noinline]] size_t collect_tracked() { return Collection().run(); }

size_t collect() {
  Registry& r = registry;
  if (r.collecting || r.list.size == 0) return 0;
  r.collecting = true;
  const size_t n = collect_tracked();
  r.collecting = false;
  return n;
}

size_t tracked() { return registry.list.size; }

}  // namespace cycles

}  // namespace kelvo
