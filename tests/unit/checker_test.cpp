// The checker's entry: the main requirement and what it leaves in the tree.
#include <gtest/gtest.h>

#include "check/check.h"
#include "syntax/parser.h"

namespace kelvo {
namespace {

// ASSERT_TRUE cannot be used in a function that returns a value. If parsing fails, std::get throws
// and ends the test anyway.
Program parsed(const char* src) {
  auto r = parse(src);
  EXPECT_TRUE(std::holds_alternative<Program>(r));
  return std::move(std::get<Program>(r));
}

TEST(Checker, MainIsRequiredOnlyForPrograms) {
  Program p = parsed("fn TestA() error? {\n    return none\n}\n");
  // The same tree is checked twice, so the only difference between the two results is the option.
  EXPECT_TRUE(check_with(p, {.require_main = false}).empty());
  const auto diags = check_with(p);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(to_string(diags[0]), "1:1: missing fn main");
}

TEST(Checker, LeavesEachExpressionsStaticType) {
  // The three definitions cover a list literal, a method whose result follows the element type,
  // and a conversion that can fail and so fills two names.
  Program p = parsed(
      "fn main() {\n    xs := []float{}\n    s := xs.sum()\n    n, err := int(\"1\")\n"
      "    print(s, n, err)\n}\n");
  ASSERT_TRUE(check_with(p).empty());
  const Block& body = p.decls[0].as<FnDecl>().body;
  EXPECT_EQ(body[0].as<node::Define>().value->ty, StaticTy::List);
  EXPECT_EQ(body[1].as<node::Define>().value->ty, StaticTy::Float);
  EXPECT_EQ(body[2].as<node::Define>().value->ty, StaticTy::Fallible);
}

}  // namespace
}  // namespace kelvo
