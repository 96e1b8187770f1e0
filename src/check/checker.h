// The checker's state and its rules, split by concern: the whole-program
// passes, scopes and type expressions (checker.cpp), statements and flow
// (stmt.cpp), expressions (expr.cpp), calls, methods and formats
// (call.cpp). Every rule reports and goes on, giving what failed the type
// Unknown, which every later rule lets through silently: one mistake is
// reported once, and all of them are reported.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/check.h"
#include "check/record.h"
#include "check/types.h"

namespace kelvo {

// What an expression's type tells the run time (see StaticTy).
StaticTy static_ty(const ExprTy& t);

// The symbol of a name; trees that did not come through the loader may
// still lack one.
Sym name_sym(const Name& n);

class Checker {
 public:
  explicit Checker(CheckOptions options) : options_(options) {}
  std::vector<Diag> run(Program& program);

  // An interactive session's entries, bound one by one against everything
  // entered before (diagnostics are the caller's to ignore). `enter` makes
  // the declarations of an entry known and binds every function body
  // again, so a call finds the latest function of its name; `top` binds
  // the statements of an entry in the session's one top-level frame and
  // returns how many slots that frame needs from now on.
  void enter(Program& entry, const std::vector<FnDecl*>& bodies);
  uint32_t top(FnDecl& entry);
  std::vector<std::string> top_names() const;

 private:
  using Expected = std::optional<Type>;
  using Args = std::vector<ExprPtr>;

  struct Fields {
    std::vector<std::pair<std::string, Type>> list;
  };
  struct FnSig {
    std::vector<Type> params, results;
    Type type;  // the function as a value
    const FnDecl* decl = nullptr;
  };
  // What an imported name means. An import of a module that is neither
  // standard nor a file of the program binds its name as Unknown: the
  // checker reports it and types nothing through it, and a run that was
  // not checked meets the fault where it is used.
  struct Import {
    enum Kind { PyModule, StdModule, FileModule, Unknown } kind;
    std::string module;
    uint32_t binding = 0;  // PyModule: the number of its binding
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  // One name in a scope: declared, or narrowed from T? to T by a none
  // check. Bindings of all open scopes form one stack; the newest binding
  // of a name in the innermost scope that has one wins. Each binding links
  // to the one of the same name it hides, and `newest_` holds the head of
  // each name's chain, so finding a name costs the same however many names
  // are in scope.
  struct Binding {
    Sym name;
    Type type;
    bool narrowed;
    bool dead = false;                       // a narrowing that no longer holds
    uint32_t local = CheckRecord::kNoLocal;  // its variable in the record
    uint32_t prev = kNone;                   // the binding of the same name it hides
    // Its variable: the frame slot, the function (by nesting depth) whose
    // frame holds it, and the slot scope it was bound in.
    uint32_t slot = kNoSlot;
    uint32_t frame = 0;
    uint32_t slot_scope = 0;
  };
  // The frame of the function or function literal being checked. Slots are
  // given out stack-wise by slot scopes (a function's parameters and body,
  // each block, a loop's names and body), so sibling blocks share them and
  // a frame is only as big as its deepest point.
  struct Frame {
    std::vector<Capture>* captures = nullptr;        // a literal's, in the order first used
    std::vector<std::pair<Sym, uint32_t>> captured;  // the names of `captures`, with their index
    std::vector<Name*> names;                        // every binding name of the body
    std::vector<uint8_t> captured_slots;             // by slot: a literal captures from it
    uint32_t next = 0, high = 0, size = 0;
    uint32_t scope = 0;  // the innermost slot scope
    bool top = false;    // a session's top level: every variable has a cell of its own
  };
  struct SlotMark {
    uint32_t next, high, scope;
  };

  // ---- passes, scopes, types (checker.cpp) ----
  void pass_imports(std::vector<Decl>& decls);
  void pass_structs(const std::vector<Decl>& decls);
  [[gnu::noinline]] void import_std(const std::string& path);
  [[gnu::noinline]] void check_structs(const std::vector<Decl>& decls);
  void pass_signatures(const std::vector<Decl>& decls);
  void pass_file_modules(const std::vector<Decl>& decls);
  void check_bodies(std::vector<Decl>& decls);
  void pass_main(const std::vector<Decl>& decls);
  void check_body(FnDecl& f);
  bool check_block(Block& b);
  bool recursive_through(const std::string& target, const std::string& from,
                         std::vector<std::string>& seen) const;

  void set_file(FileRef file) {
    file_ = file ? &*file : nullptr;
    recording_ = options_.record && file_ &&
                 (options_.record->file.empty() || *file_ == options_.record->file);
  }
  [[gnu::cold]] void diag(Span at, std::string message);
  void push_scope() { scope_marks_.push_back(bindings_.size()); }
  void pop_scope();
  void declare(Name& name, Type t, Span at);
  void push_binding(Binding b);
  uint32_t newest(Sym name) const { return name < newest_.size() ? newest_[name] : kNone; }
  const Binding* lookup(Sym name) const;
  const Binding* lookup_declared(Sym name) const;
  void refine(Sym name, Type t);
  void invalidate(Sym name);
  void quietly(Expr& e);
  void quietly(Args& args, size_t from = 0);
  void set_ty(Expr& e, StaticTy t) {
    if (!options_.lenient) e.ty = t;
  }

  // ---- frames, slots and what names mean (bind.cpp) ----
  Frame& open_frame(std::vector<Capture>* captures);
  uint32_t close_frame();
  SlotMark open_slots();
  void close_slots(const SlotMark& m, Block& b);
  void give_slot(Name& name, Binding& b);
  NameRes variable(const Binding& b, Sym name);
  NameRes captured_from(uint32_t depth, const Binding& b, Sym name);
  NameRes outside(Sym name) const;
  void number_py(ImportDecl& imp);
  Type resolve(const TypeExpr& t, Span at);
  Type map_key(const TypeExpr& t, Span at);
  bool trusts(std::string_view module) const;
  static bool is_exported(std::string_view name);
  const Fields* struct_fields(const std::string& name) const;
  const FnSig* function(Sym name) const;
  const Import* import_of(Sym name) const;

  // ---- what an editor is told (record.cpp) ----
  void note_use(const Expr& e, const Binding& b);
  uint32_t note_local(const Name& name, Type t, Span at);
  void note_tables();

  // ---- statements and flow (stmt.cpp) ----
  bool check_stmt(Stmt& s);
  bool check_stmts(Block& b);
  bool check_block_inline(Block& b);
  void check_cond(Expr& c);
  void check_define(node::Define& d, Span at);
  void check_assign(node::Assign& a, Span at);
  void check_expr_stmt(Expr& e, Span at);
  void check_return(node::Return& r, Span at);
  bool check_if(node::If& s);
  void check_for_range(node::ForRange& f, Span at);
  bool check_for(node::For& f);
  bool check_with(node::With& w);
  void loop_body(Block& b);
  std::optional<std::pair<Sym, Type>> narrowing(const Expr& cond, bool positive) const;
  void refine_from(const Expr& cond, bool positive);
  void invalidate_loop_assigns(const Block& b);
  bool narrowable(Sym name);

  // ---- expressions (expr.cpp) ----
  ExprTy check_expr(Expr& e, Expected expected);
  ExprTy expr_kind(Expr& e, Expected expected);
  Type expr_one(Expr& e, Expected expected = std::nullopt);
  Type expr_pyish(Expr& e, Expected expected = std::nullopt);
  Type ident(const Expr& e, node::Ident& n);
  Type list_lit(node::List& l, Span at, Expected expected);
  Type typed_list(node::TypedList& l, Span at);
  Type map_lit(node::MapLit& m, Span at);
  Type struct_lit(node::StructLit& s, Span at);
  Type unary(node::Unary& u, Span at);
  ExprTy binary(node::Binary& b, Span at);
  Type binary_native(BinOp op, const Expr& l, const Expr& r, Type lt, Type rt, Span at);
  ExprTy field(node::Field& f, Span at);
  ExprTy index(node::Index& x, Span at);
  Type slice(node::Slice& s, Span at);
  Type lambda(node::Lambda& l, Span at, Expected expected);
  ExprTy check(node::Check& c, Span at);
  ExprTy convert(node::Convert& c, Span at);
  void expect_accepts(Type expected, Type actual, Span at);

  // ---- calls, methods, formats (call.cpp) ----
  ExprTy call(node::Call& c, Span at);
  using Rule = ExprTy (Checker::*)(const Library& lib, const LibMember& row, Args& args, Span at);
  static const std::unordered_map<const LibMember*, Rule>& rules();
  ExprTy library_call(const Library& lib, const LibMember& row, Args& args, Span at);
  std::optional<Type> one_arg(const LibMember& row, Args& args, Span at, Expected want,
                              std::string_view arity);
  ExprTy len_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy print_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy printf_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy input_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy clone_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy append_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy any_two_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy number_rule(const Library& lib, const LibMember& row, Args& args, Span at);
  ExprTy printf_like(std::string_view name, Args& args, Span at);
  ExprTy method(node::MethodCall& m, Span at);
  ExprTy error_member(std::string_view name, Args& args, Span at);
  ExprTy module_member(const Import& imp, std::string_view name, Args& args, Span at);
  ExprTy std_call(const std::string& module, std::string_view name, Args& args, Span at);
  ExprTy builtin_method_call(Type recv, std::string_view name, Args& args, Span at);
  std::optional<ExprTy> list_method(Type recv, std::string_view name, Args& args, Span at);
  void check_named(std::vector<NamedArg>& named, const ExprTy& result, Span at);
  void check_args(std::span<const Type> params, Args& args, Span at);
  std::optional<Type> args_with_fn(Type expected, Args& args, Span at);
  void args_with_total_fn(Type expected, Args& args, Span at);
  void check_format(std::string_view name, std::string_view text, const std::vector<Type>& types,
                    Span at);

  CheckOptions options_;
  std::vector<Diag> diags_;
  const std::string* file_ = nullptr;
  bool recording_ = false;  // the record's file is being checked
  std::unordered_map<std::string, Fields> structs_;
  std::unordered_map<Sym, FnSig> functions_;
  std::unordered_map<Sym, Import> imports_;
  std::vector<Binding> bindings_;
  std::vector<uint32_t> newest_;  // by symbol: the newest binding of the name
  std::vector<size_t> scope_marks_;
  size_t narrowed_count_ = 0;
  std::vector<Frame> frames_;
  uint32_t slot_scopes_ = 0;
  int quiet_ = 0;
  // An interactive session's top level while it is set aside.
  struct TopLevel {
    std::vector<Binding> bindings;
    std::vector<uint32_t> newest;
    std::vector<size_t> scope_marks;
    std::vector<Frame> frames;
    size_t narrowed_count = 0;
  } top_;  // checking what an error left unchecked, only to bind its names
  // The numbering of Python modules' bindings: the current number of each
  // bound name, and the names a module that is no standard one holds.
  std::unordered_map<Sym, uint32_t> py_binding_;
  std::unordered_set<Sym> plain_modules_;
  uint32_t py_bindings_ = 0;
  std::vector<Type> results_;
  int loop_depth_ = 0;
  // The function being checked, and the names its assignments (all of
  // them, and those inside lambdas) give new values, worked out the first
  // time a name of it would be narrowed.
  struct Assigned {
    std::vector<Sym> anywhere, by_lambdas;
  };
  const FnDecl* current_fn_ = nullptr;
  std::optional<Assigned> assigned_;
  // Where the bindings of the innermost lambda begin: a narrowing made
  // outside it holds inside only for a name the function never assigns,
  // as the lambda may run after the name has changed.
  size_t lambda_base_ = 0;
};

}  // namespace kelvo
