/*
 * Checks the source formatter in two ways: by exact text for small cases, and by properties for
 * larger sources. The exact cases go through fmt, which turns a result or an error into one
 * string. The properties go through expect_properties, which reduces the source and its formatted
 * text to a Shape each, compares them, and formats the result once more. It is fed the
 * repository's sources, the primer's samples, hand-made messy texts and deeply nested ones, the
 * last on a small stack. The final test calls the float printer directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/literals.h"
#include "format/printer.h"
#include "small_stack.h"
#include "syntax/ast_dump.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Both outcomes become one string, so a table can compare them directly. An unexpected syntax
// error then shows up in the failure as "ERROR" with its position and message.
std::string fmt(const std::string& src) {
  auto r = fmt_source(src);
  if (auto* d = std::get_if<Diag>(&r)) return "ERROR " + to_string(*d);
  return std::get<std::string>(r);
}

// The pointers own nothing. Tables that use in_main(...).c_str() work because they are written
// inside the expect_cases call, whose temporaries live until it returns. Stored in a local table
// first, the same pointers would dangle.
struct Case {
  const char* name;
  const char* before;
  const char* after;
};

// Each case is formatted, and its expected text formatted again must stay
// as it is.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(fmt(c.before), c.after) << c.name;
    // Formatting the expected text catches a layout that the formatter would itself change on the
    // next run.
    EXPECT_EQ(fmt(c.after), c.after) << c.name << " (formatted again)";
  }
}

// Statements inside a function, for the cases about statements and
// expressions.
std::string in_main(const std::string& body) { return "fn main() {\n" + body + "}\n"; }

TEST(Format, Declarations) {
  // Between functions and structs there is one blank line, whether the source has none or several.
  // Imports differ: they stay together if written together, and a larger gap between them shrinks
  // to one blank line. A comment belongs to the declaration below it, so the separator goes before
  // the comment. Even an empty source comes out as a single line break.
  expect_cases({
      {"empty file", "", "\n"},
      {"only blank lines", "\n\n\n", "\n"},
      {"short function body is a block", "fn main() { print(1) }",
       "fn main() {\n    print(1)\n}\n"},
      {"empty body", "fn main() {}", "fn main() {\n}\n"},
      {"one blank line between declarations", "fn a() {\n}\n\n\n\nfn b() {\n}\n",
       "fn a() {\n}\n\nfn b() {\n}\n"},
      {"declarations written together get a blank line", "fn a() {\n}\nfn b() {\n}\n",
       "fn a() {\n}\n\nfn b() {\n}\n"},
      {"imports together stay together", "import \"a\"\nimport py \"b\"\nfn main() {}\n",
       "import \"a\"\nimport py \"b\"\n\nfn main() {\n}\n"},
      {"imports apart stay apart", "import \"a\"\n\n\nimport \"b\"\n",
       "import \"a\"\n\nimport \"b\"\n"},
      {"blank line before an import's comment", "import \"a\"\n\n// b\nimport \"b\"\n",
       "import \"a\"\n\n// b\nimport \"b\"\n"},
      {"no blank line before an import's comment", "import \"a\"\n// b\n\nimport \"b\"\n",
       "import \"a\"\n// b\nimport \"b\"\n"},
      {"comment under a closing brace", "fn a() {\n}\n// b\nfn b() {\n}\n",
       "fn a() {\n}\n\n// b\nfn b() {\n}\n"},
      {"one separator before leading comments", "fn a() {\n}\n\n\n// b\n\n// b2\nfn b() {\n}\n",
       "fn a() {\n}\n\n// b\n\n// b2\nfn b() {\n}\n"},
      {"parameters and results",
       "fn f(a int,b, c []str) int {\n}\nfn g() (error?) {\n}\nfn h() (int, error?) {\n}\n",
       "fn f(a int, b, c []str) int {\n}\n\nfn g() (error?) {\n}\n\nfn h() (int, error?) {\n}\n"},
      {"types",
       "fn f(a fn(int,str) (int, error?), b map[str][]int?, c fn() (int)?, d fn() (fn() int), "
       "e m.T) fn() (int?) {\n}\n",
       "fn f(a fn(int, str) (int, error?), b map[str][]int?, c fn() (int)?, d fn() (fn() int), "
       "e m.T) fn() (int?) {\n}\n"},
      {"struct fields", "struct P {\n  a int\n\n\n  b []str\n}\n",
       "struct P {\n    a int\n\n    b []str\n}\n"},
      {"struct fields on one line", "struct P { a int, b str }\n",
       "struct P {\n    a int\n    b str\n}\n"},
      {"empty struct", "struct P {}\n", "struct P {\n}\n"},
      {"first line kept", "#!/usr/bin/env fenk\nfn main() {}",
       "#!/usr/bin/env fenk\nfn main() {\n}\n"},
      {"no final line break", "fn main() {\n}", "fn main() {\n}\n"},
      {"several final blank lines", "fn main() {\n}\n\n\n\n", "fn main() {\n}\n"},
  });
}

TEST(Format, Comments) {
  // A comment on the same line as code follows it after two spaces, and one on its own line takes
  // the indentation of its surroundings. Lists that are broken over lines hold no comments: in
  // `f(a, // a` with `b)` on the next line, the comment moves behind the call, or to the top of
  // the block when the call is in a head. The comment's own text is kept, trailing spaces
  // included, and only CRs at its end are dropped.
  expect_cases({
      {"only comments", "// a\n\n\n// b", "// a\n\n// b\n"},
      {"kept exactly, space or not", "//a\n//  b  \n", "//a\n//  b  \n"},
      {"trailing after statement and opener",
       "fn main() { // opens\n  x := 1 // one\n  // own\n  y := 2\n}\n",
       "fn main() {  // opens\n    x := 1  // one\n    // own\n    y := 2\n}\n"},
      {"blank line between comment and statement kept",
       "fn main() {\n  x := 1\n\n  // about y\n\n  y := 2\n}\n",
       "fn main() {\n    x := 1\n\n    // about y\n\n    y := 2\n}\n"},
      {"trailing after import and struct parts",
       "import \"a\" // why\nstruct P { // p\n  a int // a\n  b int\n}\n",
       "import \"a\"  // why\n\nstruct P {  // p\n    a int  // a\n    b int\n}\n"},
      // Fields sharing a line keep their own lines: the comment on the line
      // after them stays with the field written there.
      {"fields on one line do not shift later fields",
       "struct P {\n  a int, b int\n  c int // c\n  d int\n}\n",
       "struct P {\n    a int\n    b int\n    c int  // c\n    d int\n}\n"},
      {"comment after fields on one line trails the last",
       "struct P {\n  a int, b int // both\n}\nstruct Q { a int, b int } // q\n",
       "struct P {\n    a int\n    b int  // both\n}\n\nstruct Q {\n    a int\n    b int  // "
       "q\n}\n"},
      {"comment after a block's last statement leaves the block",
       "fn main() {\n  if x {\n    a()\n    // after a\n  }\n  b()\n}\n",
       "fn main() {\n    if x {\n        a()\n    }\n    // after a\n    b()\n}\n"},
      {"comment after a broken call stays after it",
       "fn main() {\n  f(a,\n    b) // end\n  g()\n}\n",
       "fn main() {\n    f(\n        a,\n        b,\n    )  // end\n    g()\n}\n"},
      // A comment moved out of a broken literal keeps the blank line that
      // followed it, and only that one.
      {"blank line after a comment moved out of a list",
       "fn main() {\n  xs := [\n    1,\n    // note\n\n    2,\n  ]\n  print(xs)\n}\n",
       "fn main() {\n    xs := [\n        1,\n        2,\n    ]\n    // note\n\n    print(xs)\n}\n"},
      {"no blank line after a comment moved out of a call or a map",
       "fn main() {\n  f(\n    a, // a\n    b,\n  )\n\n  m := map[str]int{\n    \"k\": 1,\n"
       "    // k\n    \"l\": 2,\n  }\n  g()\n}\n",
       "fn main() {\n    f(\n        a,\n        b,\n    )\n    // a\n\n    m := map[str]int{\n"
       "        \"k\": 1,\n        \"l\": 2,\n    }\n    // k\n    g()\n}\n"},
      {"comment after a closing brace stays there",
       "fn main() {\n  if x {\n    a()\n  } // end if\n  b()\n}\n",
       "fn main() {\n    if x {\n        a()\n    }  // end if\n    b()\n}\n"},
      {"comment inside a broken head", "fn main() {\n  if f(a, // a\n    b) {\n    c()\n  }\n}\n",
       "fn main() {\n    if f(\n        a,\n        b,\n    ) {\n        // a\n        c()\n    "
       "}\n}\n"},
      {"nothing trails else", "fn main() {\n  if x {\n  } else { // e\n    y()\n  }\n}\n",
       "fn main() {\n    if x {\n    } else {\n        // e\n        y()\n    }\n}\n"},
      {"CRLF line ends come out as LF, comments and first line too",
       "#!fenk\r\n// own\r\nfn main() { // opens\r\n  x := 1 // one\r\n}\r\n// end\r\n",
       "#!fenk\n// own\nfn main() {  // opens\n    x := 1  // one\n}\n// end\n"},
      {"stray CRs at the end of a comment go too", "// a\r\r\n//\r\r", "// a\n//\n"},
  });
}

TEST(Format, Statements) {
  // Runs of blank lines shrink to one between statements and to none at the top of a block. Blocks
  // are always spread over lines, even an empty one or one written as `{ break }`. The struct
  // literal keeps its parentheses in a head because its brace would otherwise stand where the
  // block's brace is expected.
  expect_cases({
      {"three blank lines become one", in_main("  x := 1\n\n\n\n  y := 2\n").c_str(),
       "fn main() {\n    x := 1\n\n    y := 2\n}\n"},
      {"no blank line at the top of a block", in_main("\n\n  x := 1\n").c_str(),
       "fn main() {\n    x := 1\n}\n"},
      {"define, assign, return",
       in_main("  a,b:=f()\n  a.x[0]=b\n  return\n  return a,b\n").c_str(),
       "fn main() {\n    a, b := f()\n    a.x[0] = b\n    return\n    return a, b\n}\n"},
      {"if chain", in_main("  if a { x() } else if b { y() } else { z() }\n").c_str(),
       "fn main() {\n    if a {\n        x()\n    } else if b {\n        y()\n    } else {\n"
       "        z()\n    }\n}\n"},
      {"loops and with",
       in_main("  for { break }\n  for i < 3 { continue }\n  for range xs {}\n"
               "  for i, v := range xs {}\n  with f() {}\n")
           .c_str(),
       "fn main() {\n    for {\n        break\n    }\n    for i < 3 {\n        continue\n    }\n"
       "    for range xs {\n    }\n    for i, v := range xs {\n    }\n    with f() {\n    }\n}\n"},
      {"struct literal in a head keeps parentheses",
       in_main("  if p == (P{a: 1}) {}\n  for range (P{a: 1}).xs {}\n").c_str(),
       "fn main() {\n    if p == (P{a: 1}) {\n    }\n    for range (P{a: 1}).xs {\n    }\n}\n"},
  });
}

TEST(Format, Operators) {
  // Parentheses are printed where the tree needs them, not where they were written. `(a - b) - c`
  // loses them because the operator groups to the left anyway, but `a - (b - c)` would change its
  // meaning. `a == (b < c)` loses them since `<` binds tighter than `==`. `(x.f)(1)` keeps its
  // pair, which sets calling a field's value apart from the method call `x.f(1)`, while
  // `((x.f))()` drops only the extra one.
  const Case cases[] = {
      {"", "a - (b - c)", "a - (b - c)"},
      {"", "(a - b) - c", "a - b - c"},
      {"", "(a * b) + c", "a * b + c"},
      {"", "(a + b) * c", "(a + b) * c"},
      {"", "a+b*c/d%e@f", "a + b * c / d % e @ f"},
      {"", "(a == b) == c", "a == b == c"},
      {"", "a == (b == c)", "a == (b == c)"},
      {"", "a || (b && c)", "a || b && c"},
      {"", "(a || b) && c", "(a || b) && c"},
      {"", "a == (b < c)", "a == b < c"},
      {"", "-(a + b)", "-(a + b)"},
      {"", "(-a).f()", "(-a).f()"},
      {"", "-a * b", "-a * b"},
      {"", "- -a", "--a"},
      {"", "!(a && b)", "!(a && b)"},
      {"", "check (a + b)", "check (a + b)"},
      {"", "check f() + 1", "check f() + 1"},
      {"", "1 + check f()", "1 + check f()"},
      {"", "(check f()).x", "(check f()).x"},
      {"", "-check f()", "-check f()"},
      {"", "(x.f)(1)[2:n-1].g", "(x.f)(1)[2:n - 1].g"},
      {"", "((x.f))()", "(x.f)()"},
      {"", "(x.f()).g", "x.f().g"},
      {"", "int( x )+float(y)", "int(x) + float(y)"},
      {"", "[]int(xs)", "[]int(xs)"},
      {"", "py(x)", "py(x)"},
      {"", "(fn() int { return 1 })()", "fn() int { return 1 }()"},
  };
  // Each expression is placed on the right of an assignment, since it cannot stand as a source by
  // itself. The names are empty here, so the expression itself labels a failure.
  for (const Case& c : cases) {
    const std::string want = "fn main() {\n    x = " + std::string(c.after) + "\n}\n";
    EXPECT_EQ(fmt(in_main("x = " + std::string(c.before) + "\n")), want) << c.before;
    EXPECT_EQ(fmt(want), want) << c.before;
  }
}

TEST(Format, Lists) {
  // The line on which an item starts decides the layout. If one starts below the line of the
  // opening bracket, as in `f(1,` and then `2)`, each item gets its own line and a trailing comma.
  // In `f(1, 2` and then `)` only the bracket is lower, so the call is joined. The nested case
  // applies this at each level: `g` starts on the second line, which breaks the outer call, and
  // both inner lists break by their own items.
  expect_cases({
      {"flat with a trailing comma", in_main("f(1, 2,)\nxs := [1,2 ,3,]\n").c_str(),
       "fn main() {\n    f(1, 2)\n    xs := [1, 2, 3]\n}\n"},
      {"broken when the first item is on a later line", in_main("f(\n1, 2)\n").c_str(),
       "fn main() {\n    f(\n        1,\n        2,\n    )\n}\n"},
      {"broken when a later item is", in_main("f(1,\n2)\n").c_str(),
       "fn main() {\n    f(\n        1,\n        2,\n    )\n}\n"},
      {"joined onto the first line is flat", in_main("f(1, 2\n)\n").c_str(),
       "fn main() {\n    f(1, 2)\n}\n"},
      {"named arguments", in_main("o.f(x,  lr:0.1,\n  k: \"v\")\n").c_str(),
       "fn main() {\n    o.f(\n        x,\n        lr: 0.1,\n        k: \"v\",\n    )\n}\n"},
      {"literals",
       in_main("a := []int{1,2}\nm := map[str]int{\"a\":1,\n\"b\": 2}\np := m.P{a:1}\n").c_str(),
       "fn main() {\n    a := []int{1, 2}\n    m := map[str]int{\n        \"a\": 1,\n        "
       "\"b\": 2,\n"
       "    }\n    p := m.P{a: 1}\n}\n"},
      {"struct literal compares values", in_main("p := P{\na: 1}\n").c_str(),
       "fn main() {\n    p := P{\n        a: 1,\n    }\n}\n"},
      {"nested", in_main("f([\n1], g(2,\n3))\n").c_str(),
       "fn main() {\n    f(\n        [\n            1,\n        ],\n        g(\n            2,\n"
       "            3,\n        ),\n    )\n}\n"},
      {"empty", in_main("f()\nx := []\ny := map[str]int{}\n").c_str(),
       "fn main() {\n    f()\n    x := []\n    y := map[str]int{}\n}\n"},
      // A block lambda before another item would push it onto a later line.
      {"multi-line item before another breaks the list",
       in_main("f(fn() { x := 1 }, y)\ng(y, fn() { x := 1 })\n").c_str(),
       "fn main() {\n    f(\n        fn() {\n            x := 1\n        },\n        y,\n    )\n"
       "    g(y, fn() {\n        x := 1\n    })\n}\n"},
  });
}

TEST(Format, Lambdas) {
  // A body stays on one line only if it is a single return or expression statement that itself
  // fits on one line. A definition such as `x := 1` makes a block, and so does a call broken over
  // lines. The empty result list in `fn() ()` is kept because it is written differently from
  // having none.
  expect_cases({
      {"one statement on one line", in_main("f := fn(x int) int {\n  return x + 1\n}\n").c_str(),
       "fn main() {\n    f := fn(x int) int { return x + 1 }\n}\n"},
      {"expression statement", in_main("each(xs, fn(x) { print(x) })\n").c_str(),
       "fn main() {\n    each(xs, fn(x) { print(x) })\n}\n"},
      {"other bodies are blocks", in_main("f := fn() { x := 1 }\ng := fn() {}\n").c_str(),
       "fn main() {\n    f := fn() {\n        x := 1\n    }\n    g := fn() {\n    }\n}\n"},
      {"a statement over several lines makes a block",
       in_main("each(xs, fn(x) { g(x,\n1) })\n").c_str(),
       "fn main() {\n    each(xs, fn(x) {\n        g(\n            x,\n            1,\n        )\n "
       "   })\n}\n"},
      {"written empty result list kept", in_main("f := fn() () { return }\n").c_str(),
       "fn main() {\n    f := fn() () { return }\n}\n"},
  });
}

TEST(Format, Literals) {
  // Numbers come out from their value, not their spelling, so `007` becomes `7`. Neighbouring
  // doubles near 1e20 are 16384 apart, so the .5 in 100000000000000000000.5 is lost on reading and
  // `.0` is printed. Strings keep their escapes and their raw bytes, and a CR inside one is
  // content rather than part of a line end.
  const Case cases[] = {
      {"", "0.00001", "0.000010000000000000000818030539140313095458623138256371021270751953125"},
      {"", "1.5", "1.5"},
      {"", "2.0", "2.0"},
      {"", "0.0", "0.0"},
      {"", "0.0001", "0.0001"},
      {"", "123456789.125", "123456789.125"},
      {"", "9999999999999998.0", "9999999999999998.0"},
      {"", "10000000000000000.0", "10000000000000000.0"},
      {"", "100000000000000000000.5", "100000000000000000000.0"},
      {"", "0.1", "0.1"},
      {"", "007", "7"},
      {"", "\"a\\tb\\nc\\\"d\\\\e\"", "\"a\\tb\\nc\\\"d\\\\e\""},
      {"", "\"\x01\r\xc3\xa9\"", "\"\x01\r\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    const std::string want = "fn main() {\n    x = " + std::string(c.after) + "\n}\n";
    EXPECT_EQ(fmt(in_main("x = " + std::string(c.before) + "\n")), want) << c.before;
  }
}

TEST(Format, ErrorsFormatNothing) {
  // The error points at where the expression was expected, just past the seven characters of `  x
  // := `.
  EXPECT_EQ(fmt("fn main() {\n  x := \n}\n"), "ERROR 2:8: expected expression");
  // Here the position is that of the opening quote, the 18th character, and not the end of the
  // input where the string ran out.
  EXPECT_EQ(fmt("fn main() { x := \"a }"), "ERROR 1:18: unterminated string");
}

// ---- properties over real and messy sources ----

// The tree without positions, and the comments in order.
struct Shape {
  std::string tree;
  std::vector<std::string> comments;
};

Shape shape(const std::string& src) {
  Shape s;
  auto p = parse(src);
  // A source that does not parse gets its error as its tree. If formatting broke a source, the
  // comparison would then show the parse error instead of throwing.
  if (auto* d = std::get_if<Diag>(&p)) return Shape{"ERROR " + to_string(*d), {}};
  s.tree = dump(std::get<Program>(p));
  // The comments are taken from a separate lexer pass that keeps trivia. The std::get below relies
  // on the parse above having succeeded, since a source that parses also lexes.
  auto lexed = lex_trivia(src);
  // The CR of a CRLF line end (and stray ones before it) is part of the
  // line end, which formatting makes LF, not of what the comment says.
  for (const Comment& c : std::get<LexResult>(lexed).trivia.comments) {
    std::string_view text = c.text;
    while (text.ends_with('\r')) text.remove_suffix(1);
    // The text is copied into a string here because the lexer's result ends with this function
    // while the Shape is returned.
    s.comments.emplace_back(text);
  }
  return s;
}

// Formatting keeps the tree and every comment once, in order, and settles
// at once.
void expect_properties(const std::string& name, const std::string& src) {
  auto r = fmt_source(src);
  // A failed ASSERT leaves only this function, so the callers' loops go on to their next source.
  // The error is read from `r` only when the assertion fails, which is when it holds one.
  ASSERT_TRUE(std::holds_alternative<std::string>(r))
      << name << ": " << to_string(std::get<Diag>(r));
  const std::string& out = std::get<std::string>(r);
  // Both sides go through the same reduction, so spacing, line breaks and dropped parentheses do
  // not count as differences, but a lost, doubled or reordered comment does.
  const Shape before = shape(src), after = shape(out);
  EXPECT_EQ(after.tree, before.tree) << name << "\n" << out;
  EXPECT_EQ(after.comments, before.comments) << name << "\n" << out;
  // The first result has to be a fixed point: formatting it again may not change a byte.
  EXPECT_EQ(fmt(out), out) << name;
}

// Binary mode keeps CRs as they are in the file. A file that cannot be opened gives an empty
// string rather than an error, so callers have to notice that themselves.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The code samples of a Markdown text.
std::vector<std::string> samples(const std::string& md) {
  std::vector<std::string> out;
  std::istringstream in(md);
  std::string line, cur;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) {
      // A sample is stored only when its closing fence is met, so one left open at the end of the
      // text is dropped.
      if (inside) out.push_back(cur);
      // Only a fence with a language after it opens a sample. "```kelvo" sets inside, and the next
      // fence clears it. A bare fence met outside leaves it false, so a block without a language
      // is skipped, its closing fence included.
      inside = !inside && line != "```";
      cur.clear();
    } else if (inside) {
      // getline removes the line break, so it is put back to keep the sample's lines apart.
      cur += line + "\n";
    }
  }
  return out;
}

TEST(FormatProperties, RepositorySources) {
  const fs::path root = KELVO_SOURCE_DIR;
  int files = 0;
  for (const char* dir : {"tests", "examples", "bench", "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() != ".kel") continue;
      const std::string src = read(entry.path());
      // Sources that are meant not to parse have to be left out, because expect_properties fails
      // on anything the formatter rejects.
      if (!std::holds_alternative<Program>(parse(src))) continue;  // syntax error fixtures
      expect_properties(entry.path().string(), src);
      ++files;
    }
  }
  const auto primer = samples(read(root / "src/project/primer/AGENTS.md"));
  // This also catches a primer that could not be read, which would come back as empty text and
  // leave the loop below with nothing to test.
  ASSERT_FALSE(primer.empty());
  for (const std::string& s : primer) expect_properties("primer sample", s);
  // A wrong root or extension would otherwise let the test pass on very few files or none.
  EXPECT_GT(files, 50);
}

// These have no expected text and only have to keep the properties, so a new entry must be a
// source that parses. Each entry is made of adjacent literals that the language joins, and the
// comma alone ends it. Leaving one out would merge two sources into one without an error.
const char* const kMessy[] = {
    // Everything squeezed and spread.
    "import   \"error\"   // e\nimport py \"json\"\n\n\n\n// about P\nstruct P{a int,b int\n"
    "  // before c\n\n  c fn(int)(int,error?) // c\n  d map[str][]P?}\nfn   main(  )  (  error? )  "
    "{\n"
    "  x:=P{a:1,b:2,c:fn(i int)(int,error?){return i,none},d:map[str][]P?{}}\n\n\n"
    "  if x.a==1&&(x.b>2||!ok){print(x)}else if(P{a:1,b:1,c:x.c,d:x.d}).a<0{\n  return none\n"
    "  }else{ // else\n  }\n  for i,v:=range [1,\n    2,3]{print(i,v)} // loop\n  return "
    "error.new(\n"
    "  \"x\")}\n// trailing\n\n\n",
    // CRLF line ends, tabs and a missing final line break.
    "fn main() {\r\n\tx := 1 // one\r\n\r\n\r\n\ty := [\r\n\t\t1,\r\n\t]\r\n}",
    // Comments everywhere a comment can go.
    "// top\n\n// top 2\nimport \"a\" // a\n// between\nimport \"b\"\n// before f\nfn f(a int, // "
    "a\n"
    "  b int) { // open\n  // first\n  x := g(a, // in call\n    b) // after call\n  // before if\n"
    "  if x { // if\n    y() // y\n    // last in if\n  } else if z { // elif\n  } // end if\n"
    "  w := fn() {\n    // in lambda\n    return 1\n  }\n  // last\n}\n// end\n",
    // Lambdas and lists nested in every way.
    "fn main() {\n  f(fn() { g(fn() { x := 1 }) }, [fn() int { return 1 },\n  fn() int { return 2 "
    "}])\n"
    "  h(fn(a int) {\n  }, map[str]fn() int{\"a\": fn() int { return f(\n  1) }})\n"
    "  k := fn() () { return }\n  m := fn() { return g(1,\n  2) }\n}\n",
    // Operators and parentheses to spare.
    "fn main() {\n  x := ((a)) + (((b * c))) - (-(d)) * (check (e @ f)) / -g.h(i)[j:k] % (!l)\n"
    "  y := a +\n    b +\n    (c -\n    d)\n  z := (check f()).g + check h() * -(-1) - (fn() int { "
    "return 1 })()\n"
    "  if (a) { }\n  for (b == (P{x: 1})) { }\n  with (m.P{x: 1}).open() { }\n}\n",
    // Floats and strings at their edges.
    "fn main() {\n  f(0.0, 0.5, 0.00009999, 1.0, 12345678901234567.0, 0.1, 3.14159265358979,\n"
    "    0.000000000000000000000000000000000000000001, "
    "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000.0, \"\\\"\\\\\\t\\n\", "
    "\"caf\xc3\xa9 \x7f\")\n}\n",
    // Struct fields and blank lines.
    "struct A {\n\n  a int, b int\n\n\n  c int // c\n  // after c\n}\nstruct B {} // b\nstruct C { "
    "// c\n}\n",
    "#!/usr/bin/env fenk\n// script\nfn main() {}",
};

TEST(FormatProperties, MessyInputs) {
  int i = 0;
  // The number in a failure message is the entry's place in kMessy, counted from 0.
  for (const char* src : kMessy) expect_properties("messy input " + std::to_string(i++), src);
}

// Input at the parser's limits formats on a small stack.
TEST(FormatProperties, DeepInputs) {
  // This gives 4001 operands in one left-grouped chain. The tree is then about as deep as the
  // chain is long, which is what would exhaust a small stack if each level took a nested call.
  std::string chain = "fn main() {\n  x := a";
  for (int i = 0; i < 4000; ++i) chain += " + a";
  chain += "\n}\n";
  std::string parens =
      "fn main() {\n  x := " + std::string(126, '(') + "1" + std::string(126, ')') + "\n}\n";
  std::string lists = "fn main() {\n  x := ";
  // Each bracket is followed by a line break, so each of the 120 levels is broken and indented one
  // step further than the one around it.
  for (int i = 0; i < 120; ++i) lists += "[\n";
  lists += "1" + std::string(120, ']') + "\n}\n";
  // Three chains kept apart by parentheses add up past the parser's bound
  // on one chain, so they cannot all become one; the same for postfix forms.
  std::string groups = "1";
  // Each round wraps what is there so far and appends 2000 more operands: `(1 + a ...)`, then `((1
  // + a ...) + a ...)`. The three rounds make 6000 additions. Parentheses on the left of a chain
  // would normally be dropped, as in `(a - b) - c`.
  for (int g = 0; g < 3; ++g) {
    groups = "(" + groups;
    for (int i = 0; i < 2000; ++i) groups += " + a";
    groups += ")";
  }
  groups = "fn main() {\n  x := " + groups + "\n}\n";
  std::string fields = "x";
  for (int g = 0; g < 3; ++g) {
    fields = "(" + fields;
    // Indexing and field access alternate, starting with `x[0].f`, so both postfix forms take part
    // in the same long chain.
    for (int i = 0; i < 2000; ++i) fields += i % 2 ? ".f" : "[0]";
    fields += ")";
  }
  fields = "fn main() {\n  x := " + fields + "\n}\n";
  // The sources are built beforehand and captured by reference, so what runs on the small stack is
  // the formatting, parsing, dumping and comparing done by expect_properties.
  ASSERT_TRUE(testing::run_on_small_stack([&] {
    expect_properties("long chain", chain);
    expect_properties("chains in parentheses", groups);
    expect_properties("postfix chains in parentheses", fields);
    expect_properties("nested parentheses", parens);
    expect_properties("nested lists", lists);
  }));
}

TEST(FormatLiterals, Floats) {
  // A null text marks the value whose digits are too many to write out here, and the loop builds
  // that text instead.
  const std::pair<double, const char*> cases[] = {
      {1e16, "10000000000000000.0"},
      {5e-324, nullptr},  // the smallest: 323 zeros and a 5
      {-2.5, "-2.5"},
      {0.3, "0.3"},
  };
  for (const auto& [v, want] : cases) {
    // The string is new for each value, so nothing from the previous one can end up in the
    // comparison.
    std::string out;
    push_float(out, v);
    // For 5e-324 the 5 is the 324th digit after the point, hence 323 zeros before it. The number
    // has to be written out in full, without an exponent.
    EXPECT_EQ(out, want ? want : "0." + std::string(323, '0') + "5") << v;
  }
}

}  // namespace
}  // namespace kelvo
