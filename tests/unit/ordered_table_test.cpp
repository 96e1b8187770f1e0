#include "runtime/ordered_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {
namespace {

// A deliberately poor hash: every key lands in one of four homes, so probe
// runs are long and erasing from their middle is exercised.
struct FewHomes {
  size_t operator()(int k) const { return static_cast<size_t>(k & 3); }
};
struct Plain {
  size_t operator()(int k) const { return static_cast<size_t>(k); }
};

// A key that keeps its hash in itself, as map keys do: the table then keeps
// no hashes beside the entries and reads them from the keys.
struct Held {
  int k = 0;
  uint32_t h = 0;
  Held() = default;
  Held(int k) : k(k) {}
  operator int() const { return k; }
};
template <class Hash>
struct Keeping : Hash {
  static uint32_t kept(const Held& x) { return x.h; }
  static void keep(Held& x, uint32_t h) { x.h = h; }
};
static_assert(KeyKeepsHash<Held, Keeping<Plain>>);
static_assert(!KeyKeepsHash<int, Plain>);

// A value that owns memory and moves bytewise, as interpreter values do:
// the table then keeps its entries in a RelocArray, and a wrong move or a
// lost destruction shows as a wrong text, a leak or a double free.
struct Boxed {
  std::unique_ptr<std::string> p;
  Boxed() = default;
  Boxed(std::string s) : p(std::make_unique<std::string>(std::move(s))) {}
  Boxed(const Boxed& o) : p(o.p ? std::make_unique<std::string>(*o.p) : nullptr) {}
  Boxed(Boxed&&) = default;
  Boxed& operator=(const Boxed& o) { return *this = Boxed(o); }
  Boxed& operator=(Boxed&&) = default;
  bool operator==(const std::string& s) const { return p && *p == s; }
};

}  // namespace
template <>
inline constexpr bool kRelocatable<Boxed> = true;
namespace {

// The reference model: a vector of pairs in insertion order.
using Model = std::vector<std::pair<int, std::string>>;

template <class Table>
void expect_same(const Table& t, const Model& m) {
  ASSERT_EQ(t.size(), m.size());
  size_t i = 0;
  for (const auto& [k, v] : t) {
    ASSERT_LT(i, m.size());
    EXPECT_EQ(k, m[i].first);
    EXPECT_EQ(v, m[i].second);
    ++i;
  }
  EXPECT_EQ(i, m.size());
  for (const auto& [k, v] : m) {
    auto it = t.find(k);
    ASSERT_NE(it, t.end()) << k;
    EXPECT_EQ(it->second, v);
  }
}

template <class Hash, class Key = int, class Val = std::string>
void random_against_model(unsigned seed) {
  OrderedTable<Key, Val, Hash> t;
  Model m;
  std::mt19937 rng(seed);
  for (int step = 0; step < 20000; ++step) {
    const int k = static_cast<int>(rng() % 300);
    auto at = std::find_if(m.begin(), m.end(), [&](auto& e) { return e.first == k; });
    switch (rng() % 3) {
      case 0:
      case 1: {
        std::string v = std::to_string(step);
        bool fresh = t.insert_or_assign(k, v).second;
        EXPECT_EQ(fresh, at == m.end());
        if (at == m.end())
          m.emplace_back(k, v);
        else
          at->second = v;
        break;
      }
      case 2:
        EXPECT_EQ(t.erase(k), at == m.end() ? 0u : 1u);
        if (at != m.end()) m.erase(at);
        EXPECT_EQ(t.find(k), t.end());
        break;
    }
    if (step % 997 == 0) expect_same(t, m);
  }
  expect_same(t, m);
}

TEST(OrderedTable, MatchesAnInsertionOrderedModel) {
  random_against_model<Plain>(1);
  random_against_model<FewHomes>(2);
  random_against_model<Keeping<Plain>, Held>(3);
  random_against_model<Keeping<FewHomes>, Held>(4);
  random_against_model<Keeping<FewHomes>, Held, Boxed>(5);
  random_against_model<Plain, int, Boxed>(6);
}

TEST(OrderedTable, KeepsPlaceOnReassignAndAppendsAfterErase) {
  OrderedTable<int, std::string, Plain> t;
  for (int k : {5, 1, 9}) t.insert_or_assign(k, std::to_string(k));
  t.insert_or_assign(1, "one");
  EXPECT_FALSE(t.emplace(9, "nine").second);  // emplace keeps the old value
  t.erase(5);
  t.insert_or_assign(5, "five");
  Model want = {{1, "one"}, {9, "9"}, {5, "five"}};
  expect_same(t, want);
}

TEST(OrderedTable, ErasingMostKeysCompactsAndKeepsOrder) {
  OrderedTable<int, std::string, Plain> t;
  Model m;
  for (int k = 0; k < 100000; ++k) t.insert_or_assign(k, std::string());
  for (int k = 0; k < 100000; ++k) {
    if (k % 10 != 0)
      t.erase(k);
    else
      m.emplace_back(k, std::string());
  }
  expect_same(t, m);
  for (const auto& [k, v] : m) t.erase(k);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.begin(), t.end());
}

// A walk meets exactly what a copy of the keys looked up again at each
// turn would: keys erased meanwhile are skipped, a key erased and added
// again is met at its old place with its new value, added keys are not
// met. The changes between steps are random, and heavy enough that
// without the pin the table would compact and trim under the walk.
TEST(OrderedTable, WalkMatchesLookingUpACopyOfTheKeys) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    OrderedTable<int, std::string, FewHomes> t;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) t.insert_or_assign(k, "v" + std::to_string(k));
    if (round % 2) t.erase(static_cast<int>(rng() % n));  // a dead entry before the walk
    std::vector<int> keys;
    for (const auto& [k, v] : t) keys.push_back(k);
    std::vector<std::pair<int, std::string>> met, want;
    {
      OrderedTable<int, std::string, FewHomes>::Walk walk(t);
      EXPECT_TRUE(t.pinned());
      size_t turn = 0;
      for (;;) {
        // What the copy of the keys gives at this turn.
        while (turn < keys.size() && t.find(keys[turn]) == t.end()) ++turn;
        auto* e = walk.next();
        if (turn == keys.size()) {
          EXPECT_EQ(e, nullptr);
          break;
        }
        ASSERT_NE(e, nullptr);
        met.emplace_back(e->first, e->second);
        want.emplace_back(keys[turn], t.find(keys[turn])->second);
        ++turn;
        for (int c = static_cast<int>(rng() % 4); c > 0; --c) {
          const int k = static_cast<int>(rng() % (n + 10));
          if (rng() % 2)
            t.erase(k);
          else
            t.insert_or_assign(k, "w" + std::to_string(rng() % 100));
        }
      }
    }
    EXPECT_EQ(met, want) << "round " << round;
    EXPECT_FALSE(t.pinned());
    // After the walk the table is whole again: its order and contents
    // match its own iteration, and a copy is equal.
    Model after;
    for (const auto& [k, v] : t) after.emplace_back(k, v);
    expect_same(t, after);
    OrderedTable<int, std::string, FewHomes> copy(t);
    expect_same(copy, after);
  }
}

// Erasing every key during a walk defers the compaction until the walk
// ends; then the dead entries go.
TEST(OrderedTable, ErasingEverythingDuringAWalkEmptiesTheTable) {
  OrderedTable<int, std::string, Plain> t;
  for (int k = 0; k < 1000; ++k) t.insert_or_assign(k, std::string(20, 'x'));
  int met = 0;
  {
    OrderedTable<int, std::string, Plain>::Walk walk(t);
    while (auto* e = walk.next()) {
      ++met;
      const int k = e->first;
      t.erase(k);
      t.erase(k + 1);
    }
  }
  EXPECT_EQ(met, 500);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.begin(), t.end());
  t.insert_or_assign(3, "three");
  expect_same(t, Model{{3, "three"}});
}

}  // namespace
}  // namespace kelvo
