// The syntax tree: what the parser builds for one file, the loader merges
// and renames, the checker reads, the interpreter executes directly and the
// formatter prints back. Nodes own their children; `clone` deep-copies.
//
// Identifiers carry their text (for messages) and an interned symbol that
// the loader fills in once names are final; scopes and tables key on it.
//
// After loading, the resolver (load/resolve.h) writes its records into the
// nodes: what each name refers to, frame slots and sizes, closure capture
// lists, the meaning of type names, literal numbers and the shape of calls
// and assignments. From then on the tree is read-only, and any number of
// interpreters on any number of threads may run it at once.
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

// A frame slot not given (yet), or a name that binds nothing (`_`).
constexpr uint32_t kNoSlot = UINT32_MAX;

struct Name {
  std::string text;
  Sym sym = kNoSym;
  uint32_t slot = kNoSlot;  // a binding name: the frame slot of its variable
};

struct FnDecl;
struct LibMember;
struct Library;

// What a name used in an expression refers to.
enum class NameKind : uint8_t {
  Unresolved,  // evaluating it faults "undefined: NAME"
  Local,       // a variable of the running frame: `index` is its slot
  Captured,    // a variable a function literal captured: `index` in its capture list
  Function,    // `fn`
  Module,      // an imported file or standard module: `index` is its symbol, `lib` its table
  PyModule,    // a Python module: `index` is the number of its binding
  Builtin,     // `member` of the builtins
};

struct NameRes {
  NameKind kind = NameKind::Unresolved;
  uint32_t index = 0;
  union {
    const FnDecl* fn = nullptr;
    const LibMember* member;
    const Library* lib;
  };
};

struct Expr;
struct Stmt;
struct TypeExpr;
using ExprPtr = std::unique_ptr<Expr>;
using TypePtr = std::unique_ptr<TypeExpr>;
// The statements of a block. The resolver records the frame slots the
// block's own variables (and those of blocks inside it) use, released when
// the block ends.
struct Block : std::vector<Stmt> {
  uint32_t scope_lo = 0, scope_hi = 0;
};

// ---- type expressions ----

enum class TypeKind : uint8_t { Named, List, Map, Option, Fn };

// What a named type means.
enum class TypeRes : uint8_t { Unknown, Int, Float, Str, Bool, Error, Py, Ctx, Struct };

struct TypeExpr {
  TypeKind kind = TypeKind::Named;
  Name name;                        // Named
  TypePtr elem;                     // List element, Option inner, Map key
  TypePtr value;                    // Map value
  std::vector<TypeExpr> params;     // Fn
  std::vector<TypeExpr> results;    // Fn
  Span span;
  TypeRes res = TypeRes::Unknown;   // Named
  uint32_t struct_index = 0;        // Named, TypeRes::Struct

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

// How a call runs, chosen by the resolver from what the callee names.
enum class CallShape : uint8_t {
  Value,     // evaluate the callee and call the value
  Function,  // the callee names a function
  Builtin,   // the callee names a builtin, or nothing callable ("unknown function")
};

// The methods of the native kinds a method name may mean.
struct MethodSet { const LibMember* str = nullptr; const LibMember* list = nullptr; const LibMember* map = nullptr; };

// How a method call runs, chosen by the resolver from what the receiver names.
enum class MethodShape : uint8_t {
  Value,         // a method of the receiver's value: `methods`
  ErrorMember,   // `error.NAME`: `member`, null when `error` has no such member
  PyModule,      // a function of a Python module named in place
  ModuleFn,      // a function of an imported file: `fn`
  ModuleMember,  // a member of a standard module: `member`
};

// An operand read in place, without evaluating it: a local variable or an
// int literal.
enum class Leaf : uint8_t { None, Local, Int };

// Where a function literal finds a variable it captures when it is made.
struct Capture {
  bool from_capture;  // a variable the enclosing literal itself captured; else a slot
  uint32_t index;
};

// Types inside expressions sit behind pointers: a TypeExpr is large and
// every Expr is as big as its largest kind.
namespace node {
struct Int { int64_t value; };
struct Float { double value; };
struct Str { std::string value; uint32_t index = 0; };  // index: the literal's number
struct Bool { bool value; };
struct None {};
struct Ident { Name name; NameRes res; };
struct List { std::vector<ExprPtr> items; };
struct TypedList { TypePtr elem; std::vector<ExprPtr> items; };
struct MapLit { TypePtr key; TypePtr value; std::vector<std::pair<ExprPtr, ExprPtr>> entries; };
struct StructLit { Name name; std::vector<std::pair<Name, ExprPtr>> fields; uint32_t index = kNoSlot; };
struct Unary { bool neg; ExprPtr operand; };
struct Binary { BinOp op; ExprPtr left, right; Leaf left_leaf = Leaf::None, right_leaf = Leaf::None; };
struct Call { ExprPtr callee; std::vector<ExprPtr> args; std::vector<NamedArg> named; CallShape shape = CallShape::Value; };
struct MethodCall {
  ExprPtr recv; Name method; std::vector<ExprPtr> args; std::vector<NamedArg> named;
  MethodShape shape = MethodShape::Value;
  union {
    const MethodSet* methods = nullptr;
    const LibMember* member;
    const FnDecl* fn;
  };
};
struct Field { ExprPtr recv; Name name; const LibMember* constant = nullptr; };  // constant: `math.pi`
struct Index { ExprPtr base, index; };
struct Slice { ExprPtr base, lo, hi; };
struct Lambda {
  std::vector<Param> params; std::optional<std::vector<TypeExpr>> rets; Block body;
  uint32_t frame_size = 0; std::vector<Capture> captures;
};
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

// The shape of an assignment, which decides its in-place paths.
enum class AssignShape : uint8_t {
  Whole,       // `x = e`
  GrowConcat,  // `x = x + e`: may append in place
  GrowAppend,  // `x = append(x, e)`: may push in place
  Path,        // fields and indices below a variable or a Python module
};


namespace node {
struct Define { std::vector<Name> names; ExprPtr value; };
struct Assign { ExprPtr target, value; AssignShape shape = AssignShape::Whole; };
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
  uint32_t frame_size = 0;
};

struct StructDecl {
  Name name;
  std::vector<std::pair<Name, TypeExpr>> fields;
  std::optional<std::string> file;
  Span span;
  uint32_t index = 0;  // the struct type's number
};

struct ImportDecl {
  std::string path;
  std::optional<std::string> file;
  bool py = false;
  Span span;
  uint32_t binding = 0;  // py: the number of the name it binds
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
