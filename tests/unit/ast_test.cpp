// The tree's one child walk, and the walkers built on it, against a
// program that holds every kind of node with a name or a literal in every
// child position. The lexer is the independent witness: every identifier
// and literal token of the source must be reached, so a walk that skips
// the children of any kind comes up short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/symbols.h"
#include "load/loader.h"
#include "load/resolve.h"
#include "syntax/ast_dump.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEveryKind = R"(struct S {
  a int
  b []int
  c map[str]float
  d int?
  e fn(int) (str, error?)
}

fn F(p int, q S) (int, error?) {
  x := [1, p]
  y := []int{2, p}
  z := map[str]int{"k": 3, "l": p}
  s := S{a: 4, b: y}
  x = -p
  n := !(p == 5)
  F(p, q)
  F(p, q: s)
  k := z.get("m", 6)
  j := z.get(7, d: n)
  f := s.a
  v := y[8]
  w := y[9:p]
  g := fn(r int, t) int { return r + p + F(r, q) + t }
  h := fn(u float) { print(u, k, j, f, v, w, g) }
  c := check F(p, q)
  t := float(p)
  u := 1.5
  b := true && false
  o := none
  if p > 10 { x = [11] } else if p < 12 { F(p, q) } else { print(o, h, c, t, u) }
  for i, e := range y {
    print(i, e)
    break
  }
  for p < 13 { continue }
  with q.ctx() { print(b) }
  return p, none
}
)";

// What a walk reached: nodes by kind, names by role and text.
struct Reached {
  std::set<ExprKind> expr_kinds;
  std::set<StmtKind> stmt_kinds;
  std::set<TypeKind> type_kinds;
  size_t exprs = 0, stmts = 0, expr_stmts = 0, decls = 0;
  size_t ints = 0, floats = 0, strs = 0, bools = 0, nones = 0;
  std::vector<const Name*> names;
  std::vector<const Expr*> all;

  void decl(const Decl& d) {
    ++decls;
    for_each_child(d, *this);
  }
  void operator()(const Expr& e) {
    ++exprs;
    expr_kinds.insert(e.kind());
    all.push_back(&e);
    ints += e.kind() == ExprKind::Int;
    floats += e.kind() == ExprKind::Float;
    strs += e.kind() == ExprKind::Str;
    bools += e.kind() == ExprKind::Bool;
    nones += e.kind() == ExprKind::None;
    for_each_child(e, *this);
  }
  void operator()(const Stmt& s) {
    ++stmts;
    stmt_kinds.insert(s.kind());
    expr_stmts += s.kind() == StmtKind::Expr;
    for_each_child(s, *this);
  }
  void operator()(const TypeExpr& t) {
    type_kinds.insert(t.kind);
    for_each_child(t, *this);
  }
  void operator()(const Block& b) {
    for (const Stmt& s : b) (*this)(s);
  }
  void operator()(const Name& n, NameRole) { names.push_back(&n); }
};

Reached walk(const Program& p) {
  Reached r;
  for (const Decl& d : p.decls) r.decl(d);
  return r;
}

size_t tokens(Token::Kind kind, const char* only_text = nullptr) {
  const Tokens toks = std::get<Tokens>(lex(kEveryKind));
  return std::count_if(toks.begin(), toks.end(), [&](const Spanned& t) {
    return t.tok.kind == kind && (!only_text || t.tok.text == only_text);
  });
}

Program parsed() { return std::move(std::get<Program>(parse(kEveryKind))); }

TEST(Ast, TheWalkReachesEveryNameAndLiteral) {
  const Program p = parsed();
  const Reached r = walk(p);
  EXPECT_EQ(r.expr_kinds.size(), std::variant_size_v<ExprNode>);
  EXPECT_EQ(r.stmt_kinds.size(), std::variant_size_v<StmtNode>);
  EXPECT_EQ(r.type_kinds.size(), 5u);
  // `map` spells a kind of type, not a name.
  EXPECT_EQ(r.names.size(), tokens(Token::Ident) - tokens(Token::Ident, "map"));
  EXPECT_EQ(r.ints, tokens(Token::Int));
  EXPECT_EQ(r.floats, tokens(Token::Float));
  EXPECT_EQ(r.strs, tokens(Token::Str));
  EXPECT_EQ(r.bools, tokens(Token::True) + tokens(Token::False));
  EXPECT_EQ(r.nones, tokens(Token::None));
}

// The dump prints every declaration, statement and expression with its
// span (an expression statement as its expression), and a copy prints the
// same, spans and all, after the original is gone.
TEST(Ast, DumpAndCopyKeepEveryNode) {
  auto original = std::make_unique<Program>(parsed());
  const Reached r = walk(*original);
  const std::string text = dump(*original, {true});
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '@')),
            r.decls + r.stmts - r.expr_stmts + r.exprs);
  const Program copy = original->clone();
  original.reset();
  EXPECT_EQ(dump(copy, {true}), text);
}

class Walkers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelvo-ast-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "main.kel") << "import \"m.kel\"\nfn main() {}\n";
    std::ofstream(dir_ / "m.kel") << kEveryKind;
    auto r = load(dir_ / "main.kel");
    ASSERT_TRUE(std::holds_alternative<Program>(r));
    program_ = std::move(std::get<Program>(r));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Program program_;
};

// The loader interns every name and qualifies every reference to the
// module's own top-level names, wherever it sits.
TEST_F(Walkers, RenamingReachesEveryName) {
  const Reached r = walk(program_);
  size_t qualified = 0;
  for (const Name* n : r.names) {
    EXPECT_EQ(n->sym, intern(n->text)) << n->text;
    qualified += n->text == "m.F" || n->text == "m.S";
  }
  EXPECT_EQ(qualified, tokens(Token::Ident, "F") + tokens(Token::Ident, "S"));
}

// The resolver resolves every identifier (each names a variable, a
// function or a builtin here) and numbers every string literal once.
TEST_F(Walkers, ResolvingReachesEveryIdentifierAndLiteral) {
  Resolver resolver;
  resolve(program_, resolver);
  std::set<uint32_t> strings;
  size_t str_nodes = 0;
  for (const Expr* e : walk(program_).all) {
    if (const auto* id = e->get<node::Ident>()) {
      EXPECT_NE(id->res.kind, NameKind::Unresolved)
          << id->name.text << " at " << to_string(e->span);
    } else if (const auto* s = e->get<node::Str>()) {
      strings.insert(s->index);
      ++str_nodes;
    }
  }
  EXPECT_EQ(strings.size(), str_nodes);
  EXPECT_EQ(str_nodes, tokens(Token::Str));
}

}  // namespace
}  // namespace kelvo
