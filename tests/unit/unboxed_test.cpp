// Unboxed arithmetic and conditions never rely on the checker's types: a
// program whose every expression is stamped with a wrong static kind runs
// exactly as the unstamped one does, same output and same fault.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "interp/interp.h"
#include "resolved.h"

namespace kelvo {
namespace {

// Declared ahead because stamp and stamp_children call each other, and the call inside the
// template has no template-dependent argument, so the name must be known where the template is
// defined.
void stamp(Expr& e, StaticTy ty);

// Walks the tree below a node without stamping the node itself, which lets declarations and
// statements serve as roots although only expressions receive a kind.
template <class Node>
void stamp_children(Node& n, StaticTy ty) {
  // Overload resolution picks the handler by child type. The last lambda swallows other children,
  // and it would also win for a const expression or a class derived from Expr, leaving that
  // subtree unstamped without a compile error.
  for_each_child(n, Overload{[ty](Expr& e) { stamp(e, ty); },
                             [ty](Block& b) {
                               for (Stmt& s : b) stamp_children(s, ty);
                             },
                             [](auto&&...) {}});
}

// Overwrites whatever kind the expression had, then descends, so operands carry the same kind as
// the operation that uses them.
void stamp(Expr& e, StaticTy ty) {
  e.ty = ty;
  stamp_children(e, ty);
}

// Output, then the fault or returned error, of running `main`.
std::string run(const std::string& text, StaticTy ty) {
  // Each call loads its own program, so stamps from one run can't leak into the next. Stamping
  // comes after loading, which would otherwise have the last word on the kinds, and before
  // resolve, so both resolving and running see the wrong ones.
  Program p = testing::loaded(text);
  for (Decl& d : p.decls) stamp_children(d, ty);
  Resolver r;
  resolve(p, r);
  Interp in(p);
  const auto outcome = in.run_named("main");
  // Text printed before a fault is kept and the fault is appended to it, so a case checks both.
  // The outcome holds one alternative at a time, so at most one suffix is added.
  std::string out = in.out.take();
  if (const auto* f = std::get_if<Fault>(&outcome)) out += "fault: " + f->msg;
  if (const auto* e = std::get_if<ErrVal>(&outcome)) out += "error: " + e->msg;
  return out;
}

struct Case {
  const char* body;  // of main
  // Printed lines end in a newline, but a fault message has none after it.
  const char* expected;
};

TEST(Unboxed, WrongStaticKindsRunAsGeneric) {
  // Worked values: with `i` 3, `xs[i % 2]` is 6, `xs[-(1 - i) - 2]` is `xs[0]`, 5, and the length
  // adds 2, giving 13. In the overflow cases 4611686018427387904 is 2^62, so doubling it passes
  // the largest 64-bit integer by one. An index of `0.5 * 2.0` still faults, since a float is
  // refused even when whole.
  const Case cases[] = {
      {"s := \"a\"\n s = s + \"b\"\n t := s + s\n print(t, -2.5 * 2.0, 7 / 2, 7 % 3)",
       "abab -5 3 1\n"},
      {"xs := [\"x\", \"y\"]\n print(xs[0] + xs[1], 1.5 < 2.5, \"a\" < \"b\", 2 > 3)",
       "xy true true false\n"},
      {"p := P{name: \"n\", v: 1.5}\n q := p\n p.name = p.name + \"m\"\n"
       " p.v = p.v * 2.0\n print(p, q)",
       "P{name: nm, v: 3} P{name: n, v: 1.5}\n"},
      {"x := 1\n if x {\n print(\"int is no condition\")\n }\n"
       " for x < 3 && \"a\" < \"b\" {\n x = x + 1\n }\n print(x, float(x) / 2.0)",
       "3 1.5\n"},
      {"n := 3\n for i := range n {\n n = n + i\n }\n print(n, -n)", "6 -6\n"},
      {"print(\"a\" - 1)", "fault: bad operands"},
      {"print(\"a\" + \"b\" + 1 + \"c\")", "fault: bad operands"},
      {"print(1 + 2 + \"c\")", "fault: bad operands"},
      {"n := 2\n print(n + n + 3, 1.5 + 1.5 + 1.0, [1] + [2] + [3], \"a\" + \"b\" + \"c\")",
       "7 4 [1, 2, 3] abc\n"},
      {"s := \"a\"\n print(-s)", "fault: bad operand"},
      {"z := 0\n print(5 % z)", "fault: division by zero"},
      {"m := 9223372036854775807\n m = m + 1", "fault: integer overflow"},
      {"xs := [1]\n xs[0] = xs[0] * 4611686018427387904 * 2", "fault: integer overflow"},
      {"xs := [1]\n xs[1] = 2.0", "fault: index out of bounds: 1 of 1"},
      {"xs := [5, 6]\n i := 3\n f := fn() int {\n return xs[i % 2] + xs[-(1 - i) - 2] + len(xs)\n }\n"
       " k := 1.5\n g := fn() float {\n return k * 2.0 + k\n }\n print(f(), g(), xs[len(xs) - 1])",
       "13 4.5 6\n"},
      {"xs := [5, 6]\n k := 0.5\n print(xs[k * 2.0])", "fault: cannot index this value"},
      {"xs := [5, 6]\n z := 0\n print(xs[1 / z])", "fault: division by zero"},
      {"xs := [5, 6]\n b := 4611686018427387904\n print(xs[b * 2])", "fault: integer overflow"},
      {"x := 3\n n := len(x)", "fault: len needs str, list, or map"},
      {"s := \"x\"\n n := 5\n print(str(s) + str(n) + str(-n * 2) + str(1.5) + str(n > 2))",
       "x5-101.5true\n"},
      {"c := 1\n print(c == none, c != none, none == none, \"a\" != \"a\", c == 1.0)",
       "false true true false false\n"},
      {"print(half(\"x\"))", "0, error(not a number)\n"},
      {"print(twice(1.5), greet(\"a\"), first(\"x\"), first(\"y\"))",
       "3 a! error(not a number) 1\n"},
  };
  // `float_of` fails only for "x". In `half` the check is the right operand of `+`, so the error
  // leaves the function with the addition unfinished, and the caller gets 0 beside the error.
  const std::string prelude =
      "struct P {\n name str\n v float\n}\n"
      "fn half(s str) (float, error?) {\n"
      " n := 1.0 + check float_of(s)\n return n / 2.0, none\n}\n"
      "fn float_of(s str) (float, error?) {\n"
      " if s == \"x\" {\n return 0.0, error.new(\"not a number\")\n }\n return 1.0, none\n}\n"
      "fn twice(x float) float {\n return x * 2.0\n}\n"
      "fn greet(s str) str {\n return s + \"!\"\n}\n"
      "fn first(s str) error? {\n return check float_of(s)\n}\n";
  for (const Case& c : cases) {
    const std::string text = prelude + "fn main() {\n " + c.body + "\n}\n";
    // The Unchecked run sets the baseline. Any one stamp may happen to be right for some values,
    // so three different kinds are tried: an integer addition stamped Int is correct, but the
    // Float and Str runs mislabel it.
    EXPECT_EQ(run(text, StaticTy::Unchecked), c.expected) << c.body;
    EXPECT_EQ(run(text, StaticTy::Int), c.expected) << "stamped int: " << c.body;
    EXPECT_EQ(run(text, StaticTy::Float), c.expected) << "stamped float: " << c.body;
    EXPECT_EQ(run(text, StaticTy::Str), c.expected) << "stamped str: " << c.body;
  }
}

}  // namespace
}  // namespace kelvo
