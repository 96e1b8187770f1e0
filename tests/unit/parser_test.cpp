/*
 * Compares parser results as text: `parse` yields a Program, which is dumped in nested prefix
 * form, or a Diag, which is printed after "ERROR ", so one string comparison covers both outcomes.
 * Tables of snippets pin down grouping, positions and messages. Generated sources then probe the
 * depth limits from both sides and take the deepest accepted ones through parsing, copying and
 * destruction on a small stack. The last tests check that a clone is independent and that random
 * input still ends in a result.
 */
#include "syntax/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "syntax/ast_dump.h"
#include "small_stack.h"

namespace kelvo {
namespace {

// A rejected source comes back as its message, so a mismatch shows the reason instead of an
// exception from `std::get`. With `spans` set, the dump adds `@line:column` to nodes.
std::string parse_dump(const std::string& src, bool spans = false) {
  auto r = parse(src);
  if (auto* d = std::get_if<Diag>(&r)) return "ERROR " + to_string(*d);
  return dump(std::get<Program>(r), {spans});
}

// The statements of a one-function body, dumped one per line.
std::string body(const std::string& stmts, bool spans = false) {
  auto r = parse("fn main() {\n" + stmts + "\n}");
  if (auto* d = std::get_if<Diag>(&r)) return "ERROR " + to_string(*d);
  std::string out;
  for (const auto& s : std::get<Program>(r).decls.at(0).as<FnDecl>().body) {
    if (!out.empty()) out += '\n';
    out += dump(s, {spans});
  }
  return out;
}

struct Case {
  const char* src;
  const char* want;
};

TEST(Parser, Expressions) {
  // Comparison binds tighter than equality, so `a == b < c` compares `a` with `b < c`; operators
  // of equal strength group to the left. A prefix operator takes a whole postfix chain but not a
  // following `*`: `-x.f()` negates the call, while `-a * b` multiplies the negation. A `?` before
  // the brace of a literal belongs to the element or value type, so `[]int?{none}` is a list of
  // optional ints.
  const Case cases[] = {
      {"1 + 2 * 3 == 7 && !done", "(&& (== (+ 1 (* 2 3)) 7) (! done))"},
      {"a == b < c", "(== a (< b c))"},
      {"a != b == c", "(== (!= a b) c)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a || b && c || d", "(|| (|| a (&& b c)) d)"},
      {"a @ b % c / d", "(/ (% (@ a b) c) d)"},
      {"check x.f() + 1", "(+ (check (mcall x f)) 1)"},
      {"-a * b", "(* (- a) b)"},
      {"-x.f()", "(- (mcall x f))"},
      {"!!-x", "(! (! (- x)))"},
      {"a +\n  b", "(+ a b)"},
      {"((1))", "1"},
      {"x.y.z(1)[0]", "(index (mcall (field x y) z 1) 0)"},
      {"f(a)(b)[c:d].e", "(field (slice (call (call f a) b) c d) e)"},
      {"f(a, k: 1, j: g(2),)", "(call f a k:1 j:(call g 2))"},
      {"f(\n  a,\n  b\n)", "(call f a b)"},
      {"optim.Adam(params, lr: 0.001)", "(mcall optim Adam params lr:0.001)"},
      {"xs[\n i \n]", "(index xs i)"},
      {"int(x) + str(1) + bool(b) + float(2)",
       "(+ (+ (+ (convert int x) (convert str 1)) (convert bool b)) (convert float 2))"},
      {"int", "int"},
      {"py(x)", "(convert py x)"},
      {"[]int(xs)", "(convert []int xs)"},
      {"[]int{1, 2}", "(typed-list int 1 2)"},
      {"[][]int{}", "(typed-list []int)"},
      {"[]fn(int) bool{}", "(typed-list (fn (int) (bool)))"},
      {"[]py{}", "(typed-list py)"},
      {"[1, 2, 3,]", "(list 1 2 3)"},
      {"[\n  1,\n  2\n]", "(list 1 2)"},
      {"[]", "(list)"},
      {"map[str]int{}", "(map str int)"},
      {"map[str][]int{\"a\": [], \"b\": []int{1}}",
       "(map str []int (\"a\" (list)) (\"b\" (typed-list int 1)))"},
      {"map[str]int?{}", "(map str ?int)"},
      {"[]int?{none}", "(typed-list ?int none)"},
      {"map", "map"},
      {"P{x: 1, y: 2}", "(struct-lit P (x 1) (y 2))"},
      {"P{\n  x: 1,\n  y: 2,\n}", "(struct-lit P (x 1) (y 2))"},
      {"m.P{}", "(struct-lit m.P)"},
      {"fn(x int, y) int { return x }", "(lambda (x:int y) (int) {(return x)})"},
      {"fn() () { }", "(lambda () () {})"},
      {"fn() { }", "(lambda () {})"},
      {"fn(f fn(int) (int, error?)) {}", "(lambda (f:(fn (int) (int ?error))) {})"},
      {"none == true != false", "(!= (== none true) false)"},
      {"\"a\\tb\\n\" + 4.25", "(+ \"a\\tb\\n\" 4.25)"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.src), c.want) << c.src;
}

TEST(Parser, Statements) {
  // A brace after a condition opens the block, so a struct literal in a condition needs
  // parentheses: `if (p == P{x: 1}) {}` parses, while the error table has the bare form failing. A
  // block on its own is no statement.
  const Case cases[] = {
      {"a, b := f()", "(:= (a b) (call f))"},
      {"x = P{x: 1}", "(= x (struct-lit P (x 1)))"},
      {"x.f = 1\nxs[0] = 2", "(= (field x f) 1)\n(= (index xs 0) 2)"},
      {"return", "(return)"},
      {"return 1, \n  2", "(return 1 2)"},
      {"if a { b } else if c { d } else if e {} else { f }",
       "(if a {b} (elif c {d}) (elif e {}) (else {f}))"},
      {"if a {\n}\nb", "(if a {})\nb"},
      {"for { break }", "(for {(break)})"},
      {"for x < 3 { continue }", "(for (< x 3) {(continue)})"},
      {"for range xs {}", "(for-range () xs {})"},
      {"for i, v := range xs {}", "(for-range (i v) xs {})"},
      {"for x := range m.items() {}", "(for-range (x) (mcall m items) {})"},
      {"with ctx.timeout(1) { g() }", "(with (mcall ctx timeout 1) {(call g)})"},
      {"if (p == P{x: 1}) {}", "(if (== p (struct-lit P (x 1))) {})"},
      {"{ x := 1 }", "ERROR 2:1: expected expression"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.src), c.want) << c.src;
}

TEST(Parser, Declarations) {
  const Case cases[] = {
      {"", ""},
      {"// only comments\n\n// and blank lines\n", ""},
      {"import \"math\" import py \"torch\"", "(import \"math\")\n(import py \"torch\")\n"},
      {"struct P {\n  x int\n  y str\n}\nstruct Q { a int, b []int?, }",
       "(struct P (x int) (y str))\n(struct Q (a int) (b []?int))\n"},
      {"struct E {}", "(struct E)\n"},
      {"fn f(a int, b) {}", "(fn f (a:int b) () {})\n"},
      {"fn f(\n  a int,\n  b str,\n) (\n  int,\n  error?\n) {}",
       "(fn f (a:int b:str) (int ?error) {})\n"},
      {"fn f() int { return 1 }", "(fn f () (int) {(return 1)})\n"},
      {"fn f() fn() error? {}", "(fn f () ((fn () (?error))) {})\n"},
      {"fn f() fn(int) ([]int) {}", "(fn f () ((fn (int) ([]int))) {})\n"},
      {"fn f(m map[str]m.T, o []int?" "?) {}", "(fn f (m:map[str]m.T o:?[]?int) () {})\n"},
      {"fn f() {} fn g() {}", "(fn f () () {})\n(fn g () () {})\n"},
      {"fn main() { x := 1 }", "(fn main () () {(:= (x) 1)})\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.src), c.want) << c.src;
}

// Nodes sit at their first token, except binary operators (the operator)
// and calls, indexes, slices and member accesses (their opening token).
TEST(Parser, Spans) {
  // A method call sits at its dot: `a.b(1)` is at column 7, not at the parenthesis in column 9.
  // The sum is at its `+` in column 13, and the unary minus at its own sign in column 24.
  EXPECT_EQ(body("x := a.b(1) + c[2:3] * -d[0]", true),
            "(:=@2:1 (x) (+@2:13 (mcall@2:7 a@2:6 b 1@2:10) "
            "(*@2:22 (slice@2:16 c@2:15 2@2:17 3@2:19) (-@2:24 (index@2:26 d@2:25 0@2:27)))))");
  // The struct literal starts at its name in column 10, but the member access on it is at the dot
  // in column 17, after the closing brace.
  EXPECT_EQ(body("  if f(x) {\n  return P{a: 1}.a\n}", true),
            "(if@2:3 (call@2:7 f@2:6 x@2:8) "
            "{(return@3:3 (field@3:17 (struct-lit@3:10 P (a 1@3:15)) a))})");
  EXPECT_EQ(parse_dump("\nstruct S {}\n  import \"m\" fn f() {}", true),
            "(struct@2:1 S)\n(import@3:3 \"m\")\n(fn@3:14 f () () {})\n");
}

// One table for every syntax error: the message and where it points.
TEST(Parser, Errors) {
  // When the input ends too early, the error points at the last token, not past the end: `fn`
  // alone gives 1:1, and `fn f() { x := (1` gives 1:16, the `1`. A line break counts as a token,
  // so after the line `  x := 1` the unclosed block is reported at 2:9, just behind the `1`.
  const Case cases[] = {
      // top level and declarations
      {"x", "1:1: expected fn, struct, or import"},
      {"fn", "1:1: expected function name"},
      {"fn 1", "1:4: expected function name"},
      {"fn f", "1:4: expected ("},
      {"fn f(a: int) {}", "1:7: parameters are declared Go style: name type, no colon"},
      {"fn f(1) {}", "1:6: expected parameter name"},
      {"fn f(a int {}", "1:12: expected )"},
      {"fn f() (int {}", "1:13: expected )"},
      {"fn f() 3 {}", "1:8: expected type"},
      {"struct {}", "1:8: expected struct name"},
      {"struct S int", "1:10: expected {"},
      {"struct S { x: int }", "1:13: fields are declared Go style: name type, no colon"},
      {"struct S { x int y int }", "1:18: expected }"},
      {"struct S { 1 }", "1:12: expected field name"},
      {"import math", "1:8: expected import path string"},
      {"import x fn f() {}", "1:10: expected import path string"},
      {"import", "1:1: expected import path string"},
      {"import py 3\n", "1:12: expected import path string"},
      // blocks and statements
      {"fn f() {", "1:8: unclosed block"},
      {"fn f() {\n  x := 1\n", "2:9: unclosed block"},
      {"fn f() {\n  x := 1", "2:8: expected newline"},
      {"fn f() { a b }", "1:12: expected newline"},
      {"fn f() { a, b = 1 }", "1:11: expected newline"},
      {"fn f() {\n  if a {\n  }\n  else {}\n}", "4:3: expected expression"},
      {"fn f() { for x := 0 {} }", "1:19: expected range"},
      {"fn f() { a + b = 1 }", "1:18: cannot assign to this expression"},
      {"fn f() { f() = 1 }", "1:16: cannot assign to this expression"},
      {"fn f() { return 1, }", "1:20: expected expression"},
      {"fn f() { if P{a: 1} == p {} }", "1:16: expected newline"},
      {"fn f() { if p == P{a: 1} {} }", "1:21: expected newline"},
      // expressions
      {"fn f() {\n  x := 1\n  + 2\n}", "3:3: expected expression"},
      {"fn f() { f(a, k: 1, b) }", "1:21: positional arguments cannot follow named arguments"},
      {"fn f() { int(a, b) }", "1:20: conversion takes one argument"},
      {"fn f() { int(k: a) }", "1:20: conversion takes one argument"},
      {"fn f() { x := int() }", "1:21: conversion takes one argument"},
      {"fn f() { []int(a, b) }", "1:22: conversion takes one argument"},
      {"fn f() { py }", "1:10: expected expression"},
      {"fn f() { x := map[str]int }", "1:27: expected {"},
      {"fn f() { x := map[str]int??{} }", "1:28: expected map type"},
      {"fn f() { x := []int??{} }", "1:22: expected list type before {"},
      {"fn f() { x := [3]int{} }", "1:18: expected newline"},
      {"fn f() { var x []int }", "1:14: expected newline"},
      {"fn f(a [3]int) {}", "1:9: expected ] in slice type"},
      {"fn f() { s[1:] }", "1:14: expected expression"},
      {"fn f() { s[:2] }", "1:12: expected expression"},
      {"fn f() { s[1 }", "1:14: expected ]"},
      {"fn f() { x.1 }", "1:12: expected member name"},
      {"fn f() { f(1: 2) }", "1:13: expected )"},
      {"fn f() { x := P{1: 2} }", "1:17: expected field name"},
      {"fn f() { x := P{a 2} }", "1:19: expected :"},
      {"fn f() { x := m.P{a: 1 }", "1:24: expected newline"},
      {"fn f() { x := [1 2] }", "1:18: expected ]"},
      {"fn f() { x := map[str]int{1 2} }", "1:29: expected :"},
      {"fn f() { x := (1 }", "1:18: expected )"},
      {"fn f() { x := (1", "1:16: expected )"},
      {"fn f() { x := ", "1:12: expected expression"},
      {"fn f() { g(fn(a: int) {}) }",
       "1:16: parameters are declared Go style: name type, no colon"},
      {"fn f() -> int {}", "1:8: expected type"},
      {"fn f(g fn(int) []int) {}", "1:16: expected )"},
      {"fn f(m map(int)) {}", "1:11: expected ["},
      {"fn f(m map[int) {}", "1:15: expected ]"},
      // lexical errors come through unchanged
      {"fn f() { x := 1 & 2 }", "1:17: expected &&"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.src), std::string("ERROR ") + c.want) << c.src;
}

std::string nested_parens(int n) {
  return "fn main() {\n  x := " + std::string(n, '(') + "1" + std::string(n, ')') + "\n}\n";
}

// Each opened block holds a `for` whose body is the next block, so n = 1 gives `fn main() { for {}
// }`. The result has n + 1 nested blocks, counting the function body.
std::string nested_blocks(int n) {
  std::string src = "fn main() ";
  for (int i = 0; i < n; ++i) src += "{ for ";
  src += "{}";
  for (int i = 0; i < n; ++i) src += " }";
  return src;
}

TEST(Parser, NestingLimit) {
  // The outer pair is written apart from the other 125, which makes 126 pairs, the deepest
  // accepted. Parentheses leave no node in the dump.
  EXPECT_EQ(body("(" + std::string(125, '(') + "1" + std::string(126, ')')), "1");
  auto r = parse(nested_parens(126));
  EXPECT_TRUE(std::holds_alternative<Program>(r));
  EXPECT_EQ(parse_dump(nested_parens(127)), "ERROR 2:135: expression too deeply nested");
  // Blocks and types count alike; each `{ for` adds a block and the
  // for-condition is absent, so 255 inner blocks plus the body make 256.
  EXPECT_TRUE(std::holds_alternative<Program>(parse(nested_blocks(255))));
  EXPECT_EQ(parse_dump(nested_blocks(256)).substr(0, 6), "ERROR ");
  std::string list_type;
  for (int i = 0; i < 255; ++i) list_type += "[]";
  EXPECT_TRUE(std::holds_alternative<Program>(parse("fn f(x " + list_type + "int) {}")));
  // The 256 bracket pairs start in column 8 and take two columns each, so `int` is in column 8 + 2
  // * 256 = 520. One pair fewer passes just above.
  EXPECT_EQ(parse_dump("fn f(x []" + list_type + "int) {}"),
            "ERROR 1:520: expression too deeply nested");
  // Prefix operators nest too.
  EXPECT_EQ(parse_dump("fn f() { x := " + std::string(300, '-') + "1 }"),
            "ERROR 1:269: expression too deeply nested");
}

// Left-nested chains build one tree level per operator without entering a
// rule; they are bounded too, so no input yields an unboundedly deep tree.
TEST(Parser, LongChainsAreBounded) {
  std::string sum = "1", fields = "x";
  for (int i = 0; i < kMaxChain; ++i) sum += "+1", fields += ".f";
  EXPECT_TRUE(std::holds_alternative<Program>(parse("fn f() { y := " + sum + " }")));
  EXPECT_TRUE(std::holds_alternative<Program>(parse("fn f() { y := " + fields + " }")));
  // The first operand is in column 15 and the operators follow in columns 16, 18 and so on, so the
  // first one past the limit is in column 16 + 2 * kMaxChain. As `+1` and `.f` are equally long,
  // one text serves both chains.
  const std::string at =
      "ERROR 1:" + std::to_string(16 + 2 * kMaxChain) + ": expression too deeply nested";
  EXPECT_EQ(parse_dump("fn f() { y := " + sum + "+1 }"), at);
  EXPECT_EQ(parse_dump("fn f() { y := " + fields + ".f }"), at);
  std::string many(200000, '+');
  // Even positions become digits, giving `1+1+` and so on. The string ends in `+`, so the final
  // `1` is added at the parse.
  for (size_t i = 0; i < many.size(); i += 2) many[i] = '1';
  EXPECT_EQ(parse_dump("fn f() { y := " + many + "1 }").substr(0, 6), "ERROR ");
}

// A chain in parentheses as the operand of another adds its depth to that
// one's, so a body is bounded as a whole; the deepest accepted body parses,
// copies and drops on a small stack.
TEST(Parser, ChainsInsideChainsAreBounded) {
  // Each turn puts the previous group in parentheses as the first operand of a new chain, the
  // deepest place in a left-nested tree, so the depths add up. A group has only half of
  // `kMaxChain` operators, so no chain breaks the limit by itself.
  auto nested = [](int groups) {
    std::string e = "1";
    for (int g = 0; g < groups; ++g) {
      e = "(" + e;
      for (int i = 0; i < kMaxChain / 2; ++i) e += "+1";
      e += ")";
    }
    return "fn f() {\n  y := " + e + "\n}\n";
  };
  bool ok = false;
  ASSERT_TRUE(testing::run_on_small_stack([&] {
    auto r = parse(nested(3));
    auto* p = std::get_if<Program>(&r);
    // `p` is null for a rejected source, which leaves `ok` false. The clone is a temporary that
    // goes at the end of this statement, and `r` goes when the lambda returns, so both
    // destructions also run on the small stack.
    ok = p && p->clone().decls.size() == 1;
  }));
  EXPECT_TRUE(ok);
  // The inner three groups are 6147 levels deep, so the fourth goes past
  // the bound at its 2046th operator, column 7 + 4 + 1 + 3 * 4097 + 4091.
  EXPECT_EQ(parse_dump(nested(4)), "ERROR 2:16394: expression too deeply nested");
  // With forty the same operator fails, 36 more parentheses to the right:
  // the tree never grows deeper than the bound, so what was built is
  // dropped safely.
  EXPECT_EQ(parse_dump(nested(40)), "ERROR 2:16430: expression too deeply nested");
  // Postfix forms on the operands of a chain sit side by side, so they add
  // to the depth only once.
  std::string fields = "r.a.b";
  // Added up, 3000 additions and 6002 member accesses would make 9002 levels, past the 8193 (6147
  // + 2046) at which the fourth group above is refused.
  for (int i = 0; i < 3000; ++i) fields += " + r.a.b";
  EXPECT_TRUE(std::holds_alternative<Program>(parse("fn f() { y := " + fields + " }")));
}

// The parse at the limit, its deep copy and its destruction fit in a
// stack far smaller than the pipeline thread's.
TEST(Parser, LimitFitsInASmallStack) {
  bool ok = false;
  ASSERT_TRUE(testing::run_on_small_stack([&] {
    // The sources are joined without an added separator, as a declaration may directly follow a
    // closing brace. Both generated parts define `main`, which the parser accepts, so with `g`
    // there are three declarations.
    std::string src = nested_parens(126) + nested_blocks(255);
    std::string lambdas = "fn g() { x := ";
    for (int i = 0; i < 80; ++i) lambdas += "fn() { return ";
    lambdas += "1";
    for (int i = 0; i < 80; ++i) lambdas += " }";
    src += lambdas + " }\n";
    auto r = parse(src);
    auto* p = std::get_if<Program>(&r);
    ok = p && p->clone().decls.size() == 3;
  }));
  EXPECT_TRUE(ok);
}

TEST(Parser, CloneSharesNothing) {
  auto r = parse("fn f(a int) int { return g(a, k: [1]) }");
  auto& src = std::get<Program>(r);
  // The edits below reach a name, a parameter type, an argument name and a nested list. If the
  // clone shared one of these with its source, the first dump would change too; the second dump
  // shows that the edits took effect.
  Program copy = src.clone();
  auto& fn = copy.decls[0].as<FnDecl>();
  fn.name.text = "h";
  fn.params[0].ty->name.text = "str";
  auto& call = fn.body[0].as<node::Return>().values[0]->as<node::Call>();
  call.named[0].first.text = "j";
  call.named[0].second->as<node::List>().items.clear();
  EXPECT_EQ(dump(src), "(fn f (a:int) (int) {(return (call g a k:(list 1)))})\n");
  EXPECT_EQ(dump(copy), "(fn h (a:str) (int) {(return (call g a j:(list)))})\n");
}

// Any input gives a program or one diagnostic: splice random fragments of
// the grammar and random bytes and make sure each parse simply returns.
TEST(Parser, ArbitraryInputReturns) {
  const char* frags[] = {
      "fn", "f",    "(",   ")",     "{",    "}",      "[",      "]",      "x",  ":=",  "=",
      ",",  ".",    ":",   "\n",    "1",    "2.5",    "\"s\"",  "+",      "-",  "!",   "check",
      "if", "else", "for", "range", "with", "return", "struct", "import", "py", "map", "int",
      "?",  "&&",   "==",  "<",     "none", "P",      "break",  " "};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds start inside a function body, so the fragments reach the statement and expression
    // rules. Even rounds start at top level, where a declaration or import must come first.
    std::string src = round % 2 ? "fn main() {\n" : "";
    const int n = 1 + rng() % 60;
    for (int i = 0; i < n; ++i) {
      if (rng() % 50 == 0) {
        // About one piece in fifty is a raw byte, which can be NUL or broken UTF-8. No space
        // follows it, so it can run into the next fragment.
        src += static_cast<char>(rng() % 256);
      } else {
        src += frags[rng() % std::size(frags)];
        src += ' ';
      }
    }
    auto r = parse(src);
    // Returning at all is the main check. A diagnostic must also carry a position, even when the
    // input simply ends too early.
    if (auto* d = std::get_if<Diag>(&r)) EXPECT_TRUE(d->span.has_value()) << src;
  }
}

}  // namespace
}  // namespace kelvo
