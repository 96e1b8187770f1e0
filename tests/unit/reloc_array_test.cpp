#include "runtime/reloc_array.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// An element that owns memory and moves bytewise, as interpreter values do:
// a wrong move or a lost destruction shows as a wrong text, a leak or a
// double free.
struct Boxed {
  std::unique_ptr<std::string> p;
  Boxed(std::string s) : p(std::make_unique<std::string>(std::move(s))) {}
  Boxed(const Boxed& o) : p(std::make_unique<std::string>(*o.p)) {}
  Boxed(Boxed&&) = default;
};

}  // namespace
template <>
inline constexpr bool kRelocatable<Boxed> = true;
namespace {

std::vector<std::string> texts(const RelocArray<Boxed>& a) {
  std::vector<std::string> out;
  for (const Boxed& b : a) out.push_back(*b.p);
  return out;
}

// Random edits against a vector of strings, with elements of the array
// itself as arguments: growing moves the array, so an argument that lies in
// it must be taken before the move.
TEST(RelocArray, EditsMatchAVector) {
  std::mt19937 rng(7);
  RelocArray<Boxed> a;
  std::vector<std::string> model;
  for (int step = 0; step < 4000; ++step) {
    const std::string fresh = "s" + std::to_string(step);
    const size_t at = model.empty() ? 0 : rng() % model.size();
    switch (rng() % 9) {
      case 0:
        a.push_back(Boxed(fresh));
        model.push_back(fresh);
        break;
      case 1:
        if (model.empty()) break;
        a.push_back(a[at]);  // an element of the array itself
        model.push_back(model[at]);
        break;
      case 2:
        if (model.empty()) break;
        a.emplace_back(a.back());
        model.push_back(model.back());
        break;
      case 3:
        a.insert(a.begin() + at, Boxed(fresh));
        model.insert(model.begin() + static_cast<ptrdiff_t>(at), fresh);
        break;
      case 4:
        if (model.empty()) break;
        a.insert(a.end(), a[at]);
        model.push_back(model[at]);
        break;
      case 5: {
        const RelocArray<Boxed> copy = a;
        a.append(copy.begin() + at, copy.end());
        const std::vector<std::string> tail(model.begin() + static_cast<ptrdiff_t>(at),
                                            model.end());
        model.insert(model.end(), tail.begin(), tail.end());
        break;
      }
      case 6:
        if (model.empty()) break;
        a.pop_back();
        model.pop_back();
        break;
      case 7:
        if (model.size() < 64) break;
        a.resize(model.size() / 2);
        model.resize(model.size() / 2);
        break;
      case 8: {
        RelocArray<Boxed> moved = std::move(a);
        a = moved;
        break;
      }
    }
    ASSERT_EQ(texts(a), model) << "at step " << step;
  }
  a.clear();
  EXPECT_TRUE(a.empty());
}

TEST(RelocArray, BuiltFromAList) {
  RelocArray<Boxed> a{Boxed("x"), Boxed("y")};
  EXPECT_EQ(texts(a), (std::vector<std::string>{"x", "y"}));
  RelocArray<Boxed> none{};
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kelvo
