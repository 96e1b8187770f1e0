// The lowered form trusts no plan: a body whose every operator is planned
// as int or float arithmetic (what an unchecked entry could carry) runs
// exactly as the unplanned one does, same output and same fault, and
// values of other kinds go the generic way instead of being read as
// numbers.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "interp/interp.h"
#include "resolved.h"

namespace kelvo {
namespace {

void plan(Expr& e, NumPlan p);

template <class Node>
void plan_children(Node& n, NumPlan p) {
  for_each_child(n, Overload{[p](Expr& e) { plan(e, p); },
                             [p](Block& b) {
                               for (Stmt& s : b) plan_children(s, p);
                             },
                             [](auto&&...) {}});
}

void plan(Expr& e, NumPlan p) {
  if (auto* b = e.get<node::Binary>(); b && b->op != BinOp::And && b->op != BinOp::Or) {
    b->plan = p;
    b->chain = Chain::None;
  }
  plan_children(e, p);
}

// Output, then the fault or returned error, of running `main` with every
// operator given plan `p` after resolving (None: as resolved).
std::string run(const std::string& text, NumPlan p) {
  Program prog = testing::resolved(text);
  if (p != NumPlan::None)
    for (Decl& d : prog.decls) plan_children(d, p);
  Interp in(prog);
  const auto outcome = in.run_named("main");
  std::string out = in.out.take();
  if (const auto* f = std::get_if<Fault>(&outcome)) out += "fault: " + f->msg;
  if (const auto* e = std::get_if<ErrVal>(&outcome)) out += "error: " + e->msg;
  return out;
}

struct Case {
  const char* body;  // of main
  const char* expected;
};

TEST(Lowered, WrongPlansRunAsGeneric) {
  const Case cases[] = {
      {"s := \"a\"\n t := s + \"b\"\n print(t, t < \"b\", t == \"ab\", [1] == [1])",
       "ab true true true\n"},
      {"x := 1.5\n n := 2\n print(x * 2.0, n * 3, x < 2.0, n / 2)", "3 6 true 1\n"},
      {"xs := [1, 2]\n ys := xs + [3]\n print(len(ys), ys)", "3 [1, 2, 3]\n"},
      {"s := \"a\"\n print(s - 1)", "fault: bad operands"},
      {"z := 0\n print(1 / z)", "fault: division by zero"},
      {"m := 9223372036854775807\n m = m + 1", "fault: integer overflow"},
      {"total := 0\n for i := range 5 {\n total = total + i\n }\n print(total, fib(10))",
       "10 55\n"},
      {"x := \"a\"\n for i := range 3 {\n x = x + \"b\"\n }\n print(x, x == \"abbb\")",
       "abbb true\n"},
      {"ok := 1 < 2 && \"a\" < \"b\"\n print(ok, 2 < 1 || \"b\" < \"a\")", "true false\n"},
      {"print(twice(\"x\"))", "fault: bad operands"},
  };
  const std::string prelude =
      "fn fib(n int) int {\n if n < 2 {\n return n\n }\n return fib(n - 1) + fib(n - 2)\n}\n"
      "fn twice(x str) str {\n return x * 2\n}\n";
  for (const Case& c : cases) {
    const std::string text = prelude + "fn main() {\n " + c.body + "\n}\n";
    EXPECT_EQ(run(text, NumPlan::None), c.expected) << c.body;
    EXPECT_EQ(run(text, NumPlan::Int), c.expected) << "planned int: " << c.body;
    EXPECT_EQ(run(text, NumPlan::Float), c.expected) << "planned float: " << c.body;
  }
}

}  // namespace
}  // namespace kelvo
