// The syntax tree: what the parser builds for one file, the loader merges
// and renames, the checker reads, the interpreter executes directly and the
// formatter prints back. Nodes own their children; `clone` deep-copies.
//
// Identifiers carry their text (for messages) and an interned symbol that
// the loader fills in once names are final; scopes and tables key on it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/diag.h"
#include "base/symbols.h"

namespace kelvo {

struct Name {
  std::string text;
  Sym sym = kNoSym;
};

struct Expr;
struct Stmt;
struct TypeExpr;
using ExprPtr = std::unique_ptr<Expr>;
using TypePtr = std::unique_ptr<TypeExpr>;
using Block = std::vector<Stmt>;

// ---- type expressions ----

enum class TypeKind : uint8_t { Named, List, Map, Option, Fn };

struct TypeExpr {
  TypeKind kind = TypeKind::Named;
  Name name;                        // Named
  TypePtr elem;                     // List element, Option inner, Map key
  TypePtr value;                    // Map value
  std::vector<TypeExpr> params;     // Fn
  std::vector<TypeExpr> results;    // Fn
  Span span;

  TypeExpr clone() const;
};

// ---- expressions ----

enum class BinOp : uint8_t { Add, Sub, Mul, Div, Rem, MatMul, Eq, Ne, Lt, Le, Gt, Ge, And, Or };
const char* spelling(BinOp op);

struct Param {
  Name name;
  std::optional<TypeExpr> ty;
  Param clone() const;
};

using NamedArg = std::pair<Name, ExprPtr>;

// Types inside expressions sit behind pointers: a TypeExpr is large and
// every Expr is as big as its largest kind.
namespace node {
struct Int { int64_t value; };
struct Float { double value; };
struct Str { std::string value; };
struct Bool { bool value; };
struct None {};
struct Ident { Name name; };
struct List { std::vector<ExprPtr> items; };
struct TypedList { TypePtr elem; std::vector<ExprPtr> items; };
struct MapLit { TypePtr key; TypePtr value; std::vector<std::pair<ExprPtr, ExprPtr>> entries; };
struct StructLit { Name name; std::vector<std::pair<Name, ExprPtr>> fields; };
struct Unary { bool neg; ExprPtr operand; };
struct Binary { BinOp op; ExprPtr left, right; };
struct Call { ExprPtr callee; std::vector<ExprPtr> args; std::vector<NamedArg> named; };
struct MethodCall { ExprPtr recv; Name method; std::vector<ExprPtr> args; std::vector<NamedArg> named; };
struct Field { ExprPtr recv; Name name; };
struct Index { ExprPtr base, index; };
struct Slice { ExprPtr base, lo, hi; };
struct Lambda { std::vector<Param> params; std::optional<std::vector<TypeExpr>> rets; Block body; };
struct Check { ExprPtr operand; };
struct Convert { TypePtr target; ExprPtr arg; };
}  // namespace node

// The variant order is the kind number.
enum class ExprKind : uint8_t {
  Int, Float, Str, Bool, None, Ident, List, TypedList, MapLit, StructLit,
  Unary, Binary, Call, MethodCall, Field, Index, Slice, Lambda, Check, Convert,
};

using ExprNode = std::variant<node::Int, node::Float, node::Str, node::Bool, node::None,
                              node::Ident, node::List, node::TypedList, node::MapLit,
                              node::StructLit, node::Unary, node::Binary, node::Call,
                              node::MethodCall, node::Field, node::Index, node::Slice,
                              node::Lambda, node::Check, node::Convert>;

// What the checker learned about an expression's value: the kind of its
// static type, or for a call with several results whether the last is an
// error (Fallible), or an unconsumed Python chain. The run time may use it
// to pick specialised paths; it never relies on it for safety (a value of
// another kind still faults cleanly), and unchecked trees keep Unchecked.
enum class StaticTy : uint8_t {
  Unchecked, Int, Float, Bool, Str, List, Map, Opt, Fn, Struct, Error, Py, Module, Unit, Unknown,
  Multi, Fallible, PyChain,
};

struct Expr {
  ExprNode node;
  Span span;
  StaticTy ty = StaticTy::Unchecked;

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  template <class T> T& as() { return std::get<T>(node); }
  template <class T> const T& as() const { return std::get<T>(node); }
  template <class T> T* get() { return std::get_if<T>(&node); }
  template <class T> const T* get() const { return std::get_if<T>(&node); }

  ExprPtr clone() const;
};

// ---- statements ----

namespace node {
struct Define { std::vector<Name> names; ExprPtr value; };
struct Assign { ExprPtr target, value; };
struct ExprStmt { ExprPtr expr; };
struct Return { std::vector<ExprPtr> values; };
struct If { ExprPtr cond; Block then; std::vector<std::pair<ExprPtr, Block>> elifs; std::optional<Block> els; };
struct ForRange { std::vector<Name> names; ExprPtr iter; Block body; };
struct For { ExprPtr cond; Block body; };  // cond null: endless loop
struct With { ExprPtr expr; Block body; };
struct Break {};
struct Continue {};
}  // namespace node

enum class StmtKind : uint8_t { Define, Assign, Expr, Return, If, ForRange, For, With, Break, Continue };

using StmtNode = std::variant<node::Define, node::Assign, node::ExprStmt, node::Return, node::If,
                              node::ForRange, node::For, node::With, node::Break, node::Continue>;

struct Stmt {
  StmtNode node;
  Span span;

  StmtKind kind() const { return static_cast<StmtKind>(node.index()); }
  template <class T> T& as() { return std::get<T>(node); }
  template <class T> const T& as() const { return std::get<T>(node); }
  template <class T> T* get() { return std::get_if<T>(&node); }
  template <class T> const T* get() const { return std::get_if<T>(&node); }

  Stmt clone() const;
};

// Defined once statements are complete: building an Expr instantiates the
// destructor of every node, lambda bodies included.
template <class T>
ExprPtr make_expr(T&& n, Span span) {
  return std::make_unique<Expr>(Expr{ExprNode(std::forward<T>(n)), span});
}

// ---- declarations ----

struct FnDecl {
  Name name;
  std::vector<Param> params;
  std::vector<TypeExpr> rets;
  Block body;
  std::optional<std::string> file;
  Span span;
};

struct StructDecl {
  Name name;
  std::vector<std::pair<Name, TypeExpr>> fields;
  std::optional<std::string> file;
  Span span;
};

struct ImportDecl {
  std::string path;
  std::optional<std::string> file;
  bool py = false;
  Span span;
};

enum class DeclKind : uint8_t { Fn, Struct, Import };

struct Decl {
  std::variant<FnDecl, StructDecl, ImportDecl> node;

  DeclKind kind() const { return static_cast<DeclKind>(node.index()); }
  template <class T> T& as() { return std::get<T>(node); }
  template <class T> const T& as() const { return std::get<T>(node); }
  template <class T> T* get() { return std::get_if<T>(&node); }
  template <class T> const T* get() const { return std::get_if<T>(&node); }
  Span span() const;

  Decl clone() const;
};

struct Program {
  std::vector<Decl> decls;
  Program clone() const;
};

Block clone(const Block& b);

}  // namespace kelvo
