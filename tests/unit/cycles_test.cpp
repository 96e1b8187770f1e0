#include "runtime/cycles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "base/symbols.h"
#include "runtime/thread_list.h"
#include "runtime/value.h"
#include "small_stack.h"

namespace kelvo {
namespace {

StructType node_type{intern("Node"), {intern("kids")}};

Value node(Value kids) { return Value::adopt(Value::Struct, new StructObj(&node_type, {kids})); }

// A closure capturing one cell that holds `v`; the cell is returned too.
Value closure_over(Value v, Cell** cell_out = nullptr) {
  auto* c = new ClosureObj(nullptr, nullptr);
  Cell* cell = Cell::make(std::move(v));
  c->captured.push_back(cell);
  if (cell_out) *cell_out = cell;
  return Value::adopt(Value::Func, c, Value::Closure);
}

// Values nested far deeper than a recursive drop could go on this stack.
TEST(Cycles, DeepValuesDropWithoutRecursion) {
  constexpr int kDepth = 300000;
  const bool ran = testing::run_on_small_stack(
      [] {
        Value lists = Value::list({});
        for (int i = 0; i < kDepth; ++i) lists = Value::list({lists});
        lists = Value::none();
        Value nodes = node(Value::list({}));
        for (int i = 0; i < kDepth; ++i) nodes = node(Value::list({nodes}));
        nodes = Value::none();
        Value fs = Value::func_zero();
        for (int i = 0; i < kDepth; ++i) fs = closure_over(fs);
        fs = Value::none();
        ErrVal e{"root", "", "", "", nullptr};
        for (int i = 0; i < kDepth; ++i)
          e = ErrVal{"layer", "", "", "", std::make_shared<const ErrVal>(std::move(e))};
        Value err = Value::error(std::move(e));
        err = Value::none();
      },
      size_t{256} << 10);
  EXPECT_TRUE(ran);
}

TEST(Cycles, FreesWhatOnlyCyclesHoldAndKeepsTheRest) {
  cycles::collect();
  const size_t base = cycles::tracked();
  {
    Value xs = Value::list({});
    xs.items().push_back(xs);  // a list holding itself
    Value m = Value::map({});
    m.map_obj()->map.insert_or_assign(MapKey::of_str("me"), m);
    Value kids = Value::list({});
    Value n = node(kids);
    kids.items().push_back(n);  // struct -> list -> struct
    Cell* cell = nullptr;
    Value f = closure_over(Value::none(), &cell);
    cell->v = f;  // a closure capturing its own variable
  }
  // Kept: a cycle still held from outside, and what it reaches.
  Value kept = Value::list({Value::str("payload")});
  Value inner = Value::list({kept, Value::list({Value::integer(7)})});
  kept.items().push_back(inner);
  Cell* held = nullptr;
  Value g = closure_over(Value::list({Value::integer(1)}), &held);
  held->v.items().push_back(g);
  Value g_alive = held->v;  // the cell's list, held outside
  g = Value::none();
  EXPECT_EQ(cycles::tracked(), base + 5 + 5);
  EXPECT_EQ(cycles::collect(), 5u);
  EXPECT_EQ(cycles::tracked(), base + 5);
  ASSERT_EQ(kept.items().size(), 2u);
  EXPECT_EQ(kept.items()[0].text(), "payload");
  EXPECT_EQ(inner.items()[1].items()[0].as_int(), 7);
  ASSERT_EQ(g_alive.items().size(), 2u);
  EXPECT_EQ(g_alive.items()[1].closure_obj()->captured.size(), 1u);
  EXPECT_EQ(g_alive.items()[1].closure_obj()->captured[0], held);
  // Let the kept ones go: now they are garbage too.
  kept.items().clear();
  g_alive.items().pop_back();
  g_alive = kept = inner = Value::none();
  EXPECT_EQ(cycles::tracked(), base);
}

TEST(Cycles, CollectionRunsAsContainersPileUp) {
  cycles::collect();
  const size_t base = cycles::tracked();
  size_t most = 0;
  for (int i = 0; i < 200000; ++i) {
    Value xs = Value::list({Value::integer(i)});
    xs.items().push_back(xs);
    most = std::max(most, cycles::tracked());
  }
  EXPECT_LT(most, base + 100000);
  cycles::collect();
  EXPECT_EQ(cycles::tracked(), base);
}

constinit thread_local ThreadList<int, 4> probe_list;
bool probe_freed = false;

// Thread-local objects made before a thread's first container are
// destroyed after the lists' end is noted; what they still hold leaves the
// lists then, and the lists' buffers go with the last of it (the sanitizer
// build's leak check sees the containers' and the drop queue's).
TEST(Cycles, ListsFreedWhenTheirLastItemOutlivesTheThread) {
  std::thread([] {
    struct Holder {
      std::optional<Value> kept;
      ~Holder() {
        kept.reset();
        probe_list.pop();
        probe_freed = probe_list.items == nullptr;
      }
    };
    thread_local Holder holder;
    Holder& h = holder;  // made first, so destroyed last
    h.kept = Value::list({Value::list({})});
    probe_list.push(1);
  }).join();
  EXPECT_TRUE(probe_freed);
}

// A closure dropped by a thread-local destructor after the thread's cell
// pool has ended frees its captured cells at once (the sanitizer build sees
// a write into the ended pool, or a cell left behind).
TEST(Cycles, CellsReleasedAfterTheThreadsEnd) {
  std::thread([] {
    struct Holder {
      std::optional<Value> kept;
      ~Holder() { kept.reset(); }
    };
    thread_local Holder holder;
    Holder& h = holder;  // made first, so destroyed last
    closure_over(Value::integer(1));  // the pool now holds a cell
    h.kept = closure_over(Value::str(std::string(40, 'x')));
  }).join();
}

}  // namespace
}  // namespace kelvo
