#include "syntax/ast.h"

namespace kelvo {

namespace {

ExprPtr cl(const ExprPtr& e) { return e ? e->clone() : nullptr; }

TypePtr cl(const TypePtr& t) { return t ? std::make_unique<TypeExpr>(t->clone()) : nullptr; }

std::vector<ExprPtr> cl(const std::vector<ExprPtr>& v) {
  std::vector<ExprPtr> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(cl(e));
  return out;
}

std::vector<TypeExpr> cl(const std::vector<TypeExpr>& v) {
  std::vector<TypeExpr> out;
  out.reserve(v.size());
  for (const auto& t : v) out.push_back(t.clone());
  return out;
}

std::vector<Param> cl(const std::vector<Param>& v) {
  std::vector<Param> out;
  out.reserve(v.size());
  for (const auto& p : v) out.push_back(p.clone());
  return out;
}

std::vector<NamedArg> cl(const std::vector<NamedArg>& v) {
  std::vector<NamedArg> out;
  out.reserve(v.size());
  for (const auto& [n, e] : v) out.emplace_back(n, cl(e));
  return out;
}

}  // namespace

const char* spelling(BinOp op) {
  static const char* const kOps[] = {"+", "-", "*", "/", "%", "@", "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
  return kOps[static_cast<int>(op)];
}

TypeExpr TypeExpr::clone() const {
  TypeExpr t;
  t.kind = kind;
  t.name = name;
  if (elem) t.elem = std::make_unique<TypeExpr>(elem->clone());
  if (value) t.value = std::make_unique<TypeExpr>(value->clone());
  t.params = cl(params);
  t.results = cl(results);
  t.span = span;
  return t;
}

Param Param::clone() const {
  Param p{name, std::nullopt};
  if (ty) p.ty = ty->clone();
  return p;
}

Block clone(const Block& b) {
  Block out;
  out.reserve(b.size());
  for (const auto& s : b) out.push_back(s.clone());
  return out;
}

ExprPtr Expr::clone() const {
  using namespace node;
  ExprNode n = std::visit(
      [](const auto& x) -> ExprNode {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Int> || std::is_same_v<T, Float> || std::is_same_v<T, Str> ||
                      std::is_same_v<T, Bool> || std::is_same_v<T, None> || std::is_same_v<T, Ident>) {
          return x;
        } else if constexpr (std::is_same_v<T, List>) {
          return List{cl(x.items)};
        } else if constexpr (std::is_same_v<T, TypedList>) {
          return TypedList{cl(x.elem), cl(x.items)};
        } else if constexpr (std::is_same_v<T, MapLit>) {
          MapLit m{cl(x.key), cl(x.value), {}};
          for (const auto& [k, v] : x.entries) m.entries.emplace_back(cl(k), cl(v));
          return m;
        } else if constexpr (std::is_same_v<T, StructLit>) {
          StructLit s{x.name, {}};
          for (const auto& [f, v] : x.fields) s.fields.emplace_back(f, cl(v));
          return s;
        } else if constexpr (std::is_same_v<T, Unary>) {
          return Unary{x.neg, cl(x.operand)};
        } else if constexpr (std::is_same_v<T, Binary>) {
          return Binary{x.op, cl(x.left), cl(x.right)};
        } else if constexpr (std::is_same_v<T, Call>) {
          return Call{cl(x.callee), cl(x.args), cl(x.named)};
        } else if constexpr (std::is_same_v<T, MethodCall>) {
          return MethodCall{cl(x.recv), x.method, cl(x.args), cl(x.named)};
        } else if constexpr (std::is_same_v<T, Field>) {
          return Field{cl(x.recv), x.name};
        } else if constexpr (std::is_same_v<T, Index>) {
          return Index{cl(x.base), cl(x.index)};
        } else if constexpr (std::is_same_v<T, Slice>) {
          return Slice{cl(x.base), cl(x.lo), cl(x.hi)};
        } else if constexpr (std::is_same_v<T, Lambda>) {
          Lambda l{cl(x.params), std::nullopt, kelvo::clone(x.body)};
          if (x.rets) l.rets = cl(*x.rets);
          return l;
        } else if constexpr (std::is_same_v<T, Check>) {
          return Check{cl(x.operand)};
        } else {
          static_assert(std::is_same_v<T, Convert>);
          return Convert{cl(x.target), cl(x.arg)};
        }
      },
      node);
  return std::make_unique<Expr>(Expr{std::move(n), span, ty});
}

Stmt Stmt::clone() const {
  using namespace node;
  StmtNode n = std::visit(
      [](const auto& x) -> StmtNode {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Define>) {
          return Define{x.names, cl(x.value)};
        } else if constexpr (std::is_same_v<T, Assign>) {
          return Assign{cl(x.target), cl(x.value)};
        } else if constexpr (std::is_same_v<T, ExprStmt>) {
          return ExprStmt{cl(x.expr)};
        } else if constexpr (std::is_same_v<T, Return>) {
          return Return{cl(x.values)};
        } else if constexpr (std::is_same_v<T, If>) {
          If i{cl(x.cond), kelvo::clone(x.then), {}, std::nullopt};
          for (const auto& [c, b] : x.elifs) i.elifs.emplace_back(cl(c), kelvo::clone(b));
          if (x.els) i.els = kelvo::clone(*x.els);
          return i;
        } else if constexpr (std::is_same_v<T, ForRange>) {
          return ForRange{x.names, cl(x.iter), kelvo::clone(x.body)};
        } else if constexpr (std::is_same_v<T, For>) {
          return For{cl(x.cond), kelvo::clone(x.body)};
        } else if constexpr (std::is_same_v<T, With>) {
          return With{cl(x.expr), kelvo::clone(x.body)};
        } else {
          return x;
        }
      },
      node);
  return Stmt{std::move(n), span};
}

Span Decl::span() const {
  return std::visit([](const auto& d) { return d.span; }, node);
}

Decl Decl::clone() const {
  return std::visit(
      [](const auto& d) -> Decl {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, FnDecl>) {
          return Decl{FnDecl{d.name, cl(d.params), cl(d.rets), kelvo::clone(d.body), d.file, d.span}};
        } else if constexpr (std::is_same_v<T, StructDecl>) {
          StructDecl s{d.name, {}, d.file, d.span};
          for (const auto& [n, t] : d.fields) s.fields.emplace_back(n, t.clone());
          return Decl{std::move(s)};
        } else {
          return Decl{d};
        }
      },
      node);
}

Program Program::clone() const {
  Program p;
  p.decls.reserve(decls.size());
  for (const auto& d : decls) p.decls.push_back(d.clone());
  return p;
}

}  // namespace kelvo
