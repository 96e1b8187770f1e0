// The checker's type model: display and the assignability relation.
#include "check/types.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using Kind = Type::Kind;

// These shared kinds are the building blocks of the tables below, where the larger types are put
// together from them.
const Type kInt = Type::of(Kind::Int);
const Type kFloat = Type::of(Kind::Float);
const Type kStr = Type::of(Kind::Str);
const Type kNone = Type::opt(Type());

// The first list holds parameters, the second results. The spans only view the lists' backing
// arrays, which end with the full expression that calls this helper, so the returned type must not
// depend on them afterwards.
Type fn(std::initializer_list<Type> ps, std::initializer_list<Type> rs) {
  return Type::fn(std::span(ps.begin(), ps.size()), std::span(rs.begin(), rs.size()));
}

TEST(Types, Display) {
  // The `?` follows its operand without parentheses: `[]str?` is a list of optionals, while
  // `fn(int) str?` here is an optional function. One result is printed bare, several in
  // parentheses, and none adds nothing.
  const struct {
    Type t;
    const char* text;
  } cases[] = {
      {kInt, "int"},
      {Type::of(Kind::Bool), "bool"},
      {Type::list(Type::opt(kStr)), "[]str?"},
      {Type::map(kStr, Type::list(kFloat)), "map[str][]float"},
      {kNone, "??"},
      {err_opt(), "error?"},
      {fn({}, {}), "fn()"},
      {fn({kInt, kStr}, {Type::of(Kind::Bool)}), "fn(int, str) bool"},
      {fn({Type::list(kInt)}, {kInt, err_opt()}), "fn([]int) (int, error?)"},
      {Type::opt(fn({kInt}, {kStr})), "fn(int) str?"},
      {Type::strukt("util.User"), "util.User"},
      {Type::module("math"), "module math"},
      {Type::of(Kind::Unit), "()"},
      {Type::of(Kind::Py), "py"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.t), c.text);
}

TEST(Types, EqualStructuresAreOneType) {
  EXPECT_EQ(Type::map(kStr, Type::list(kInt)), Type::map(kStr, Type::list(kInt)));
  EXPECT_FALSE(Type::strukt("A") == Type::strukt("B"));
  EXPECT_FALSE(fn({kInt}, {}) == fn({}, {kInt}));
}

TEST(Types, Accepts) {
  // Widening to an optional goes one way, also inside list elements, map keys and map values.
  // Function parameters get no such widening, and Py is no wildcard: it and `int` refuse each
  // other.
  const struct {
    Type expected, actual;
    bool ok;
  } cases[] = {
      {Type::opt(kInt), kInt, true},
      {Type::opt(kInt), kNone, true},
      {kInt, Type::opt(kInt), false},
      {kInt, kNone, false},
      {Type::list(Type::opt(kInt)), Type::list(kInt), true},
      {Type::list(kInt), Type::list(Type::opt(kInt)), false},
      {Type::map(kStr, Type::opt(kInt)), Type::map(kStr, kInt), true},
      {Type::map(Type::opt(kStr), kInt), Type::map(kStr, kInt), true},
      {Type::map(kStr, kInt), Type::map(kStr, Type::opt(kInt)), false},
      {kInt, Type(), true},
      {Type(), kStr, true},
      {kInt, kFloat, false},
      {Type::of(Kind::Py), kInt, false},
      {kInt, Type::of(Kind::Py), false},
      {fn({kInt}, {}), fn({kInt}, {}), true},
      {fn({Type::opt(kInt)}, {}), fn({kInt}, {}), false},
      {Type::strukt("A"), Type::strukt("A"), true},
      {Type::opt(Type::opt(kInt)), kInt, true},
      {err_opt(), Type::of(Kind::Error), true},
      {Type::opt(Type()), Type::opt(Type()), true},
      {Type::opt(kInt), Type::opt(Type()), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accepts(c.expected, c.actual), c.ok)
        << to_string(c.expected) << " <- " << to_string(c.actual);
}

}  // namespace
}  // namespace kelvo
