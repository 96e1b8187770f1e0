// S-expression printer of the syntax tree. One head word per node kind,
// children in field order; blocks print as {stmt stmt}.
#include "syntax/ast_dump.h"

#include <charconv>
#include <iterator>

#include "base/text.h"

namespace kelvo {

namespace {

// The head word of each kind, in kind order; an expression statement
// prints as its expression.
constexpr const char* kStmtHeads[] = {":=",        "=",   nullptr, "return", "if",
                                      "for-range", "for", "with",  "break",  "continue"};
// Checks the count only: a new statement kind without a head fails to compile, but two heads in
// the wrong order would not be noticed.
static_assert(std::size(kStmtHeads) == std::variant_size_v<StmtNode>);

// Null marks the kinds that never look here: the first six print as atoms in `Dumper::expr`, and
// unary and binary take their head from `expr_head`.
constexpr const char* kExprHeads[] = {nullptr, nullptr, nullptr,      nullptr, nullptr,
                                      nullptr, "list",  "typed-list", "map",   "struct-lit",
                                      nullptr, nullptr, "call",       "mcall", "field",
                                      "index", "slice", "lambda",     "check", "convert"};
static_assert(std::size(kExprHeads) == std::variant_size_v<ExprNode>);

const char* stmt_head(StmtKind k) { return kStmtHeads[static_cast<size_t>(k)]; }

// Literals and names print as atoms; unary and binary operators head with
// their spelling.
const char* expr_head(const Expr& e) {
  if (auto* x = e.get<node::Unary>()) return x->neg ? "-" : "!";
  if (auto* x = e.get<node::Binary>()) return spelling(x->op);
  return kExprHeads[static_cast<size_t>(e.kind())];
}

// Each printing method appends to `out`, so the order of calls is the order of the text. A method
// that calls `head` opens a parenthesis and must close it itself once the children are printed.
class Dumper {
 public:
  explicit Dumper(DumpOptions opts) : opts_(opts) {}

  std::string out;

  // Recurses on the element types, so a map from str to lists of int prints as `map[str][]int`.
  // List, map and option need `elem` set, and map also `value`, since both are dereferenced
  // unchecked.
  void type(const TypeExpr& t) {
    switch (t.kind) {
      case TypeKind::Named:
        out += t.name.text;
        break;
      case TypeKind::List:
        out += "[]";
        type(*t.elem);
        break;
      case TypeKind::Map:
        out += "map[";
        type(*t.elem);
        out += ']';
        type(*t.value);
        break;
      case TypeKind::Option:
        out += '?';
        type(*t.elem);
        break;
      case TypeKind::Fn:
        // Both lists print even when empty: a function type taking int and returning nothing is
        // `(fn (int) ())`.
        out += "(fn ";
        types(t.params);
        out += ' ';
        types(t.results);
        out += ')';
        break;
    }
  }

  void types(const std::vector<TypeExpr>& ts) {
    out += '(';
    for (size_t i = 0; i < ts.size(); ++i) {
      if (i) out += ' ';
      type(ts[i]);
    }
    out += ')';
  }

  void params(const std::vector<Param>& ps) {
    out += '(';
    for (size_t i = 0; i < ps.size(); ++i) {
      if (i) out += ' ';
      out += ps[i].name.text;
      // An untyped parameter prints as its bare name, as in `(a:int b)`.
      if (ps[i].ty) {
        out += ':';
        type(*ps[i].ty);
      }
    }
    out += ')';
  }

  // Without spans, a function adding two ints prints as `(fn add (a:int b:int) (int) {(return (+ a
  // b))})`.
  void decl(const Decl& d) {
    if (auto* f = d.get<FnDecl>()) {
      head("fn", f->span);
      out += ' ' + f->name.text + ' ';
      params(f->params);
      out += ' ';
      types(f->rets);
      out += ' ';
      block(f->body);
    } else if (auto* s = d.get<StructDecl>()) {
      head("struct", s->span);
      out += ' ' + s->name.text;
      for (const auto& [n, t] : s->fields) {
        out += " (" + n.text + ' ';
        type(t);
        out += ')';
      }
    } else {
      // The last of three alternatives; for a fourth, `as` would throw std::bad_variant_access.
      const auto& imp = d.as<ImportDecl>();
      head("import", imp.span);
      if (imp.py) out += " py";
      out += ' ';
      quote(imp.path);
    }
    out += ')';
  }

  void block(const Block& b) {
    out += '{';
    for (size_t i = 0; i < b.size(); ++i) {
      if (i) out += ' ';
      stmt(b[i]);
    }
    out += '}';
  }

  void names(const std::vector<Name>& ns) {
    out += '(';
    for (size_t i = 0; i < ns.size(); ++i) {
      if (i) out += ' ';
      out += ns[i].text;
    }
    out += ')';
  }

  void stmt(const Stmt& s) {
    using namespace node;
    // Has to return before `head` is reached: this kind's entry in `kStmtHeads` is null, and a
    // string_view cannot be built from a null pointer.
    if (auto* x = s.get<ExprStmt>()) {
      // An expression statement is its expression.
      return expr(*x->expr);
    }
    head(stmt_head(s.kind()), s.span);
    // Bound names are grouped in their own list, which the plain walk would not do: x and y bound
    // to a call of f give `(:= (x y) (call f))`.
    if (auto* x = s.get<Define>()) {
      out += ' ';
      names(x->names);
      child(x->value);
    } else if (auto* x = s.get<If>()) {
      if_tail(*x);
    } else if (auto* x = s.get<ForRange>()) {
      out += ' ';
      names(x->names);
      child(x->iter);
      out += ' ';
      block(x->body);
    } else {
      // The remaining kinds need no grouping; `break` has no children and prints as `(break)`.
      children(s);
    }
    out += ')';
  }

  void expr(const Expr& e) {
    using namespace node;
    // Atoms return from inside the switch, so only kinds with a non-null head go on to `head`
    // below.
    switch (e.kind()) {
      case ExprKind::Int:
        return atom(std::to_string(e.as<Int>().value), e.span);
      case ExprKind::Float: {
        // `to_chars` writes the shortest text that reads back as the same double, which fits in 32
        // bytes. It adds no terminator, hence the end taken from `r.ptr`.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, e.as<Float>().value);
        std::string text(buf, r.ptr);
        // Keeps a float distinct from an int: 3.0 is written "3" and becomes "3.0". A point, an
        // exponent as in "1e+30", or the n of "inf" and "nan" already tells them apart.
        if (text.find_first_of(".en") == std::string::npos) text += ".0";
        return atom(text, e.span);
      }
      case ExprKind::Str:
        quote(e.as<Str>().value);
        return span(e.span);
      case ExprKind::Bool:
        return atom(e.as<Bool>().value ? "true" : "false", e.span);
      case ExprKind::None:
        return atom("none", e.span);
      case ExprKind::Ident:
        return atom(e.as<Ident>().name.text, e.span);
      default:
        break;
    }
    head(expr_head(e), e.span);
    if (auto* x = e.get<MapLit>()) {
      out += ' ';
      type(*x->key);
      out += ' ';
      type(*x->value);
      // Each entry gets its own parentheses, as in `(map str int (k 1))`; the plain walk would run
      // keys and values together.
      for (const auto& [k, v] : x->entries) {
        out += " (";
        expr(*k);
        child(v);
        out += ')';
      }
    } else if (auto* x = e.get<StructLit>()) {
      out += ' ' + x->name.text;
      for (const auto& [n, v] : x->fields) {
        out += " (" + n.text;
        child(v);
        out += ')';
      }
    } else if (auto* x = e.get<Call>()) {
      child(x->callee);
      args(x->args, x->named);
    } else if (auto* x = e.get<MethodCall>()) {
      child(x->recv);
      out += ' ' + x->method.text;
      args(x->args, x->named);
    } else if (auto* x = e.get<Lambda>()) {
      out += ' ';
      params(x->params);
      // An absent result list prints nothing, while a present but empty one prints `()`, so the
      // two stay distinct.
      if (x->rets) {
        out += ' ';
        types(*x->rets);
      }
      out += ' ';
      block(x->body);
    } else {
      children(e);
    }
    out += ')';
  }

  // The qualification is needed: unqualified, the name would find this member and not the free
  // function.
  void quote(const std::string& s) { out += kelvo::quote(s); }

 private:
  void head(std::string_view word, Span at) {
    out += '(';
    out += word;
    span(at);
  }
  void atom(std::string_view text, Span at) {
    out += text;
    span(at);
  }
  // With spans off this adds nothing; with them on, the position follows a head word or atom
  // directly, after an `@`.
  void span(Span at) {
    if (opts_.spans) out += '@' + to_string(at);
  }
  void child(const ExprPtr& e) {
    out += ' ';
    expr(*e);
  }
  // The children of a kind printed plainly, each after a space.
  template <class Node>
  void children(const Node& n) {
    // One handler for each type `for_each_child` may pass. The name's role is ignored, as a name
    // prints the same whatever it does.
    for_each_child(n, Overload{[this](const Expr& e) {
                                 out += ' ';
                                 expr(e);
                               },
                               [this](const TypeExpr& t) {
                                 out += ' ';
                                 type(t);
                               },
                               [this](const Block& b) {
                                 out += ' ';
                                 block(b);
                               },
                               [this](const Name& n, NameRole) { out += ' ' + n.text; }});
  }
  // Runs after `stmt` has printed the head, and leaves the closing parenthesis to it. A full
  // statement reads `(if a {b} (elif c {d}) (else {e}))`; the inner clauses are opened by hand, so
  // they carry no span of their own.
  void if_tail(const node::If& x) {
    child(x.cond);
    out += ' ';
    block(x.then);
    for (const auto& [c, b] : x.elifs) {
      out += " (elif";
      child(c);
      out += ' ';
      block(b);
      out += ')';
    }
    if (x.els) {
      out += " (else ";
      block(*x.els);
      out += ')';
    }
  }
  // Positional arguments come first, then named ones with their label attached: `(call f a n:1)`.
  void args(const std::vector<ExprPtr>& pos, const std::vector<NamedArg>& named) {
    for (const auto& a : pos) child(a);
    for (const auto& [n, v] : named) {
      out += ' ' + n.text + ':';
      expr(*v);
    }
  }

  DumpOptions opts_;
};

}  // namespace

std::string dump(const Program& p, DumpOptions opts) {
  Dumper d(opts);
  for (const auto& decl : p.decls) {
    d.decl(decl);
    // Ends each declaration with a newline, the last included; an empty program gives an empty
    // string. The overload for a single declaration adds none.
    d.out += '\n';
  }
  // A member of a local is not moved implicitly on return, so without `std::move` the whole text
  // would be copied.
  return std::move(d.out);
}

std::string dump(const Decl& decl, DumpOptions opts) {
  Dumper d(opts);
  d.decl(decl);
  return std::move(d.out);
}

std::string dump(const Stmt& s, DumpOptions opts) {
  Dumper d(opts);
  d.stmt(s);
  return std::move(d.out);
}

std::string dump(const Expr& e, DumpOptions opts) {
  Dumper d(opts);
  d.expr(e);
  return std::move(d.out);
}

std::string dump(const TypeExpr& t) {
  // Default options are enough here, since printing a type never reads them.
  Dumper d({});
  d.type(t);
  return std::move(d.out);
}

}  // namespace kelvo
