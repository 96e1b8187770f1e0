// The syntax tree: what the parser builds for one file, the loader merges
// and renames, the checker reads, the interpreter executes directly and the
// formatter prints back. Nodes own their children, and copying a node
// copies its whole subtree: `clone` says so where it is meant.
//
// Identifiers carry their text (for messages) and an interned symbol that
// the loader fills in once names are final; scopes and tables key on it.
//
// After loading, the checker's walk (check/check.h) records in the nodes
// what each name refers to, frame slots and sizes and closure capture
// lists, and the records pass (check/resolve.h) the meaning of type names,
// literal numbers and the shape of calls and assignments. From then on the
// tree is read-only, and any number of interpreters on any number of
// threads may run it at once.
//
// Every walker reaches a node's children through `for_each_child` at the
// end of this file, the one place that knows the tree's shape.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
  // A binding name whose slot may hold a variable that a function literal
  // captures: its variable needs storage that can outlive the call.
  bool captured = false;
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

// An owned child node. Copying it copies the child, so every node copies
// deeply by the compiler's own member-wise copy: no hand-written copy can
// miss a child.
template <class T>
class Own : public std::unique_ptr<T> {
 public:
  using std::unique_ptr<T>::unique_ptr;
  Own() = default;
  Own(std::unique_ptr<T> p) : std::unique_ptr<T>(std::move(p)) {}
  Own(const Own& o) : std::unique_ptr<T>(o ? std::make_unique<T>(*o) : nullptr) {}
  Own(Own&&) noexcept = default;
  Own& operator=(const Own& o) {
    if (this != &o) this->reset(o ? new T(*o) : nullptr);
    return *this;
  }
  Own& operator=(Own&&) noexcept = default;
};

struct Expr;
struct Stmt;
struct TypeExpr;
using ExprPtr = Own<Expr>;
using TypePtr = Own<TypeExpr>;
// The statements of a block. The checker records the frame slots the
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

  // Copying, moving and destroying are out of line (ast.cpp): types nest,
  // and inlined, the code for all that nesting would sit in every function
  // that drops or moves one.
  TypeExpr() = default;
  TypeExpr(const TypeExpr&);
  TypeExpr(TypeExpr&&) noexcept;
  TypeExpr& operator=(const TypeExpr&);
  TypeExpr& operator=(TypeExpr&&) noexcept;
  ~TypeExpr();
};

// ---- expressions ----

enum class BinOp : uint8_t { Add, Sub, Mul, Div, Rem, MatMul, Eq, Ne, Lt, Le, Gt, Ge, And, Or };
const char* spelling(BinOp op);

struct Param {
  Name name;
  std::optional<TypeExpr> ty;
};

using NamedArg = std::pair<Name, ExprPtr>;

// How a call runs, chosen after checking from what the callee names.
enum class CallShape : uint8_t {
  Value,     // evaluate the callee and call the value
  Function,  // the callee names a function
  Builtin,   // the callee names a builtin, or nothing callable ("unknown function")
  Len,       // the builtin `len` of one argument: a length read in place where it can be
};

// The methods of the native kinds a method name may mean.
struct MethodSet { const LibMember* str = nullptr; const LibMember* list = nullptr; const LibMember* map = nullptr; };

// How a method call runs, chosen after checking from what the receiver names.
enum class MethodShape : uint8_t {
  Value,         // a method of the receiver's value: `methods`
  ErrorMember,   // `error.NAME`: `member`, null when `error` has no such member
  PyModule,      // a function of a Python module named in place
  ModuleFn,      // a function of an imported file: `fn`
  ModuleMember,  // a member of a standard module: `member`
};

// An operand read in place, without evaluating it: an int literal, a
// variable of the running frame, or one a function literal captured. The
// usual two come after None, so one test (`k > Leaf::None`) tells them.
enum class Leaf : uint8_t { Captured, None, Int, Local };

// The kind of number an operator works on unboxed, chosen once after
// checking from its operands' static types: the interpreter then computes
// without making values. It still looks at each operand's kind and goes on
// generically when one turns out to be something else.
enum class NumPlan : uint8_t { None, Int, Float };

// How a `+` the checker typed as str runs: a chain of them (`a + b + c`,
// down the left side) joins its operands into one new string at once. In
// a quiet chain no operand runs code, so the operands that are variables
// and paths along them are read where they lie, without copies.
enum class Chain : uint8_t { None, Join, QuietJoin };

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
struct Unary { bool neg; ExprPtr operand; NumPlan plan = NumPlan::None; };
struct Binary {
  BinOp op; ExprPtr left, right; Leaf left_leaf = Leaf::None, right_leaf = Leaf::None;
  NumPlan plan = NumPlan::None; Chain chain = Chain::None;
};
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
// constant: `math.pi`. at: where the checker found the field among its
// struct's fields, a hint the run time confirms before it uses it.
struct Field { ExprPtr recv; Name name; const LibMember* constant = nullptr; uint32_t at = 0; };
// key_runs_no_code: the index is written without calls (literals,
// variables, fields, elements and operators on them), so computing it
// cannot reassign or drop the container, which may then be read in place.
struct Index { ExprPtr base, index; bool key_runs_no_code = false; };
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
// plan: the number kind of a single name's value, bound unboxed.
struct Define { std::vector<Name> names; ExprPtr value; NumPlan plan = NumPlan::None; };
// plan: the number kind of the value, written unboxed where the target holds one.
struct Assign { ExprPtr target, value; AssignShape shape = AssignShape::Whole; NumPlan plan = NumPlan::None; };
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
};

// Defined once statements are complete: building an Expr instantiates the
// destructor of every node, lambda bodies included.
template <class T>
ExprPtr make_expr(T&& n, Span span) {
  return std::make_unique<Expr>(Expr{ExprNode(std::forward<T>(n)), span});
}

// ---- declarations ----

// The names of the files a program's declarations come from, as messages
// name them. Entries keep their addresses while the table grows.
using FileTable = std::deque<std::string>;

// A declaration's file: an entry of its program's file table, or none (an
// entry of an interactive session). Reads like an optional name.
class FileRef {
 public:
  FileRef() = default;
  explicit FileRef(const std::string& name) : name_(&name) {}
  explicit operator bool() const { return name_ != nullptr; }
  const std::string& operator*() const { return *name_; }
  const std::string* operator->() const { return name_; }
  bool operator==(std::string_view name) const { return name_ && *name_ == name; }

 private:
  const std::string* name_ = nullptr;
};

struct FnDecl {
  Name name;
  std::vector<Param> params;
  std::vector<TypeExpr> rets;
  Block body;
  FileRef file;
  Span span;
  uint32_t frame_size = 0;

  // Out of line, as for TypeExpr: moved and dropped in many places, where
  // the code for every member would otherwise be repeated.
  FnDecl() = default;
  FnDecl(const FnDecl&);
  FnDecl(FnDecl&&) noexcept;
  FnDecl& operator=(const FnDecl&);
  FnDecl& operator=(FnDecl&&) noexcept;
  ~FnDecl();
};

struct StructDecl {
  Name name;
  std::vector<std::pair<Name, TypeExpr>> fields;
  FileRef file;
  Span span;
  uint32_t index = 0;  // the struct type's number

  // Out of line, as for FnDecl.
  StructDecl() = default;
  StructDecl(const StructDecl&);
  StructDecl(StructDecl&&) noexcept;
  StructDecl& operator=(const StructDecl&);
  StructDecl& operator=(StructDecl&&) noexcept;
  ~StructDecl();
};

struct ImportDecl {
  std::string path;
  FileRef file;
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
  FileRef file() const;
};

struct Program {
  std::vector<Decl> decls;
  // What the declarations' files point into; copies of the program share it.
  std::shared_ptr<const FileTable> files;
  // Every name has been bound by the checker's walk.
  bool bound = false;
  // A deep copy, records and all. Functions named in the records are the
  // original's: resolve the copy again before it runs (it is bound afresh).
  Program clone() const {
    Program copy = *this;
    copy.bound = false;
    return copy;
  }
};

// Growing vectors of nodes must move them, never copy: a copy is deep, and
// the loader holds pointers into nodes that have moved.
static_assert(std::is_nothrow_move_constructible_v<Expr> &&
              std::is_nothrow_move_constructible_v<Stmt> &&
              std::is_nothrow_move_constructible_v<TypeExpr> &&
              std::is_nothrow_move_constructible_v<Param> &&
              std::is_nothrow_move_constructible_v<Decl>);

// ---- the children of a node ----

// What a name held by a node does.
enum class NameRole : uint8_t {
  Ref,      // names something declared or bound elsewhere: an identifier, a named type, a struct
            // literal's type
  Bind,     // binds a variable: definitions, loop names, parameters
  Declare,  // a declaration's own name
  Label,    // a field, method or argument name: looked up in what it belongs to, never in scope
};

// The one walk over the tree's shape. `for_each_child(n, visit)` calls
// `visit` on each direct child of `n` (an Expr, Stmt, TypeExpr or Decl,
// const or not), in source order:
//   visit(Expr&)  visit(TypeExpr&)  visit(Block&)  visit(Name&, NameRole)
// (const references for a const node; absent children are skipped). A
// walker handles itself the kinds it gives a meaning of their own and
// leaves every other kind to this walk, so a new node kind reaches every
// walker here, where the compiler insists that it is handled.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

namespace ast_walk {

template <class T, class... Kinds>
constexpr bool is_one_of = (std::is_same_v<T, Kinds> || ...);

template <class V, class Exprs>
void exprs(V& visit, Exprs& es) {
  for (auto& e : es)
    if (e) visit(*e);
}

template <class V, class Params>
void params(V& visit, Params& ps) {
  for (auto& p : ps) {
    visit(p.name, NameRole::Bind);
    if (p.ty) visit(*p.ty);
  }
}

template <class V, class Types>
void types(V& visit, Types& ts) {
  for (auto& t : ts) visit(t);
}

template <class V, class Names>
void binds(V& visit, Names& ns) {
  for (auto& n : ns) visit(n, NameRole::Bind);
}

// Labelled children: struct literal fields, named arguments.
template <class V, class Labelled>
void labelled(V& visit, Labelled& ls) {
  for (auto& [n, e] : ls) {
    visit(n, NameRole::Label);
    visit(*e);
  }
}

template <class V, class N>
void expr_children(V& visit, N& n) {
  using T = std::remove_const_t<N>;
  using namespace node;
  if constexpr (is_one_of<T, Int, Float, Str, Bool, None>) {
  } else if constexpr (std::is_same_v<T, Ident>) {
    visit(n.name, NameRole::Ref);
  } else if constexpr (std::is_same_v<T, List>) {
    exprs(visit, n.items);
  } else if constexpr (std::is_same_v<T, TypedList>) {
    visit(*n.elem);
    exprs(visit, n.items);
  } else if constexpr (std::is_same_v<T, MapLit>) {
    visit(*n.key);
    visit(*n.value);
    for (auto& [k, v] : n.entries) {
      visit(*k);
      visit(*v);
    }
  } else if constexpr (std::is_same_v<T, StructLit>) {
    visit(n.name, NameRole::Ref);
    labelled(visit, n.fields);
  } else if constexpr (std::is_same_v<T, Unary>) {
    visit(*n.operand);
  } else if constexpr (std::is_same_v<T, Binary>) {
    visit(*n.left);
    visit(*n.right);
  } else if constexpr (std::is_same_v<T, Call>) {
    visit(*n.callee);
    exprs(visit, n.args);
    labelled(visit, n.named);
  } else if constexpr (std::is_same_v<T, MethodCall>) {
    visit(*n.recv);
    visit(n.method, NameRole::Label);
    exprs(visit, n.args);
    labelled(visit, n.named);
  } else if constexpr (std::is_same_v<T, Field>) {
    visit(*n.recv);
    visit(n.name, NameRole::Label);
  } else if constexpr (std::is_same_v<T, Index>) {
    visit(*n.base);
    visit(*n.index);
  } else if constexpr (std::is_same_v<T, Slice>) {
    visit(*n.base);
    if (n.lo) visit(*n.lo);
    if (n.hi) visit(*n.hi);
  } else if constexpr (std::is_same_v<T, Lambda>) {
    params(visit, n.params);
    if (n.rets) types(visit, *n.rets);
    visit(n.body);
  } else if constexpr (std::is_same_v<T, Check>) {
    visit(*n.operand);
  } else {
    static_assert(std::is_same_v<T, Convert>, "a new expression kind needs its children here");
    visit(*n.target);
    visit(*n.arg);
  }
}

template <class V, class N>
void stmt_children(V& visit, N& n) {
  using T = std::remove_const_t<N>;
  using namespace node;
  if constexpr (std::is_same_v<T, Define>) {
    binds(visit, n.names);
    visit(*n.value);
  } else if constexpr (std::is_same_v<T, Assign>) {
    visit(*n.target);
    visit(*n.value);
  } else if constexpr (std::is_same_v<T, ExprStmt>) {
    visit(*n.expr);
  } else if constexpr (std::is_same_v<T, Return>) {
    exprs(visit, n.values);
  } else if constexpr (std::is_same_v<T, If>) {
    visit(*n.cond);
    visit(n.then);
    for (auto& [c, b] : n.elifs) {
      visit(*c);
      visit(b);
    }
    if (n.els) visit(*n.els);
  } else if constexpr (std::is_same_v<T, ForRange>) {
    binds(visit, n.names);
    visit(*n.iter);
    visit(n.body);
  } else if constexpr (std::is_same_v<T, For>) {
    if (n.cond) visit(*n.cond);
    visit(n.body);
  } else if constexpr (std::is_same_v<T, With>) {
    visit(*n.expr);
    visit(n.body);
  } else {
    static_assert(is_one_of<T, Break, Continue>, "a new statement kind needs its children here");
  }
}

template <class V, class D>
void decl_children(V& visit, D& d) {
  using T = std::remove_const_t<D>;
  if constexpr (std::is_same_v<T, FnDecl>) {
    visit(d.name, NameRole::Declare);
    params(visit, d.params);
    types(visit, d.rets);
    visit(d.body);
  } else if constexpr (std::is_same_v<T, StructDecl>) {
    visit(d.name, NameRole::Declare);
    for (auto& [n, t] : d.fields) {
      visit(n, NameRole::Label);
      visit(t);
    }
  } else {
    static_assert(std::is_same_v<T, ImportDecl>, "a new declaration kind needs its children here");
  }
}

template <class N, class Node>
constexpr bool is_node = std::is_same_v<std::remove_const_t<N>, Node>;

}  // namespace ast_walk

template <class N, class V>
void for_each_child(N& n, V&& visit) {
  using namespace ast_walk;
  if constexpr (is_node<N, Expr>) {
    std::visit([&](auto& x) { expr_children(visit, x); }, n.node);
  } else if constexpr (is_node<N, Stmt>) {
    std::visit([&](auto& x) { stmt_children(visit, x); }, n.node);
  } else if constexpr (is_node<N, Decl>) {
    std::visit([&](auto& x) { decl_children(visit, x); }, n.node);
  } else {
    // A type's children follow from which of its fields are filled, so
    // every kind of type is covered without naming it.
    static_assert(is_node<N, TypeExpr>, "for_each_child takes an Expr, Stmt, Decl or TypeExpr");
    if (n.kind == TypeKind::Named) visit(n.name, NameRole::Ref);
    if (n.elem) visit(*n.elem);
    if (n.value) visit(*n.value);
    types(visit, n.params);
    types(visit, n.results);
  }
}

}  // namespace kelvo
