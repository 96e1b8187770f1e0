// The tree-walking interpreter. `Interp` runs a loaded program directly over
// its syntax tree: `eval` for expressions (eval.cpp), `exec_stmt` for
// statements and assignment (exec.cpp), calls, frames and the run entry
// (call.cpp), builtins and conversions (builtins.cpp).
//
// Variables live in cells held by one flat binding stack: a scope is a run
// of (symbol, cell) pairs, searched linearly from the innermost binding down
// to the first binding of the running call. Faults are C++ exceptions,
// thrown only by `Interp::fault` and caught at the run boundary.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "syntax/ast.h"
#include "interp/member_index.h"
#include "runtime/host.h"
#include "runtime/value.h"

namespace kelvo {

// A run-time failure that ends the run: the message and the names of the
// active calls, outermost first.
// Where a call stood when the fault happened: its file (empty when
// unknown) and line.
struct FaultSite {
  std::string file;
  uint32_t line = 0;
};

struct Fault {
  std::string msg;
  std::vector<std::string> trace;
  std::vector<FaultSite> sites;  // beside `trace`, one per entry
};

// The result of an expression: a value, a failed `check` that makes the
// running function return `v`, or a Python error (`v` holds it as an
// error value) waiting for a consumer.
struct Ev {
  enum Kind : uint8_t { Val, Ret, PyErr };
  Kind kind = Val;
  Value v;
  static Ev val(Value&& v) { return Ev{Val, std::move(v)}; }
  static Ev val(const Value& v) { return Ev{Val, v}; }
};

// How control continues after a statement.
struct Flow {
  enum Kind : uint8_t { Normal, Return, Break, Continue };
  Kind kind = Normal;
  Value v;  // Return
};

// Where program output goes: straight to standard output, flushed per
// write, or collected for the caller.
class Out {
 public:
  enum Mode { Direct, Buffer };
  void set_mode(Mode m) { mode_ = m; }
  void push_str(std::string_view s);
  std::string take() { return std::move(buf_); }

 private:
  Mode mode_ = Buffer;
  std::string buf_;
};

// One step of an assignment path.
struct Step {
  bool field;  // else an index
  Sym name;    // field
  Value key;   // index
};

class Interp final : public Host {
 public:
  // The program's tree must outlive the interpreter: functions, closures
  // and struct types refer into it. Missing symbols are interned here.
  explicit Interp(Program& program);
  ~Interp();

  Out out;
  std::vector<std::string> args;  // what args() returns

  // Runs the Python imports, then calls `name` with no arguments.
  // Success, the fault, or the error value the function returned.
  std::variant<std::monostate, Fault, ErrVal> run_named(std::string_view name);

  // ---- calls (call.cpp) ----
  Value call_named(Sym name, Args& args);
  Value call_value(const Value& callee, Args& args) override;
  [[noreturn]] void fault(std::string msg) override;
  [[noreturn]] void unhandled_py(const ErrVal& e);
  std::string origin() const override;
  void write(std::string_view text) override { out.push_str(text); }
  const StructType& struct_type(Sym name, const std::vector<Sym>& fields) override;
  ErrVal stamped(ErrVal e) const;

  // ---- expressions (eval.cpp) ----
  Ev eval(const Expr& e);
  Value binop(BinOp op, const Value& a, const Value& b);
  Value field(const Value& v, Sym name);
  Value index(const Value& container, const Value& key);
  Value slice(const Value& container, const Value& lo, const Value& hi);
  Value zero(const TypeExpr& t);
  // `building` holds the struct types whose zero value is being built, so
  // a type that contains itself faults instead of recursing without end.
  Value zero(const TypeExpr& t, std::vector<Sym>& building);

  // ---- statements (exec.cpp) ----
  Flow exec_stmt(const Stmt& s);
  Flow exec_block(const Block& b);
  void bind(Sym name, Value v);
  Cell* lookup_cell(Sym name) const {
    for (size_t i = env_.size(); i-- > frame_base_;)
      if (env_[i].name == name) return env_[i].cell;
    return nullptr;
  }

  // ---- builtins and conversions (builtins.cpp) ----
  Value builtin_call(Sym name, Args& args);
  Value convert(const TypeExpr& target, Value v);
  Value method_call(const Value& recv, Sym name, Args& args);

  // ---- methods and library members (methods.cpp, builtins.cpp) ----
  Value lib_method(const MemberIndex& index, const char* kind, const Value& recv, Sym name,
                   Args& args);
  Value module_call(Sym module, Sym member, Args& args);
  Value module_constant(Sym module, Sym member);

  // ---- the Python bridge's side (py_ops.cpp) ----
  // Each either succeeds or reports the Python error as `Ev::PyErr`.
  Ev py_import(const std::string& dotted);
  Ev py_binop(BinOp op, const Value& a, const Value& b);
  Ev py_call(const Value& callee, Args& args, std::vector<std::pair<Sym, Value>>& named);
  // A method call without named arguments: the attribute read and its
  // call in one bridge operation.
  Ev py_method(const Value& obj, Sym name, Args& args);
  // The method call converted to `target` in one bridge operation: the
  // conversion's pair, or nothing when the target is not one the bridge
  // converts to (the caller then calls and converts separately).
  // With `err`, the pair comes apart: the value is returned and the error
  // slot (none or the error) goes to `*err`.
  std::optional<Value> py_method_convert(const Value& obj, Sym name, Args& args,
                                         const TypeExpr& target, Value* err = nullptr);
  Ev py_attr(const Value& obj, Sym name);
  Ev py_index(const Value& obj, const Value& key);
  Value py_none();
  Value to_py(const Value& v);
  Value py_extract(const TypeExpr& target, const Value& v, Value* err = nullptr);
  std::optional<std::string> py_assign(const Value& obj, std::span<Step> steps, size_t at, Value v);
  Flow py_range(const node::ForRange& loop, const Value& iterable);
  Flow py_with(const Value& obj, const Block& body);

  // The struct types of the program, for values and zero values.
  struct StructInfo {
    StructType type;
    std::vector<const TypeExpr*> field_types;
  };
  const StructInfo* struct_info(Sym name) const {
    return name < structs_.size() ? structs_[name] : nullptr;
  }
  const FnDecl* function(Sym name) const { return name < fns_.size() ? fns_[name] : nullptr; }
  // The Python module `import py` bound to the name, or null.
  const Value* py_module(Sym name) const {
    return name < py_modules_.size() ? py_modules_[name] : nullptr;
  }
  bool py_global(Sym name) const { return py_module(name) != nullptr; }

 private:
  friend struct ScopeGuard;
  friend struct FrameGuard;

  struct Binding {
    Sym name;
    Cell* cell;
  };
  struct Frame {
    Sym name;
    const std::vector<TypeExpr>* rets;
    size_t frame_base, scope_base;
    const std::string* file;
    uint32_t line;
  };

  // Frames and scopes.
  void enter(Sym name, const std::vector<TypeExpr>* rets);
  void leave();
  void depth_check();
  FaultSite site_of(size_t frame) const;
  void pop_bindings(size_t to);
  Value run_body(const Block& body);
  void enter_struct(StructDecl& s);

  // Expressions.
  Ev eval_ident(const Expr& e, const node::Ident& n);
  Ev eval_str(const node::Str& s);
  Ev eval_list(const std::vector<ExprPtr>& items);
  Ev eval_map(const node::MapLit& lit);
  Ev eval_unary(const node::Unary& u);
  Ev eval_binary(const node::Binary& b);
  bool int_leaf(const Expr& e, int64_t& out) const;
  Ev eval_field(const node::Field& f);
  Ev eval_index(const node::Index& x);
  Ev eval_slice(const node::Slice& s);
  // With `err`, a conversion that yields a pair hands it over taken apart,
  // without building it: the value as the result and the error slot (none
  // or the error) in `*err`. `*err` stays unit for a conversion that yields
  // a single value.
  Ev eval_convert(const node::Convert& c, Value* err = nullptr);
  Ev eval_call(const node::Call& c);
  // With `convert_to`, a Python method call whose result that conversion
  // takes may convert it at once; `converted` then says it did.
  // `err` is the pair's destination as for `eval_convert`.
  Ev eval_method(const node::MethodCall& c, const TypeExpr* convert_to = nullptr,
                 bool* converted = nullptr, Value* err = nullptr);
  Ev eval_py_method(const Value& recv, const node::MethodCall& c, Args& args,
                    const TypeExpr* convert_to, bool* converted, Value* err);
  Ev eval_struct(const node::StructLit& s);
  Ev eval_lambda(const node::Lambda& l);
  Ev eval_check(const node::Check& c);
  const std::vector<Sym>& free_vars(const node::Lambda& l);
  Value make_struct(const StructInfo& info, std::vector<Value> fields);

  // Statements.
  Flow exec_define(const node::Define& d);
  // Binds the names of a definition to the outcome of its value.
  [[gnu::always_inline]] Flow define_from(const node::Define& d, Ev& ev);
  Flow exec_assign(const node::Assign& a);
  bool grow_in_place(const node::Assign& a, Cell* cell, Flow& flow);
  Flow exec_for_range(const node::ForRange& f);
  Flow list_range(const node::ForRange& f, const Value& list);
  Flow map_range(const node::ForRange& f, const Value& map);
  Flow run_iteration(const node::ForRange& f, const Value* vals, size_t n);
  std::optional<std::string> assign_into(Value& target, std::span<Step> steps, size_t at, Value v);
  std::optional<std::string> assign_map(Value& target, std::span<Step> steps, size_t at, Value v);

  // Builtins.
  Value parse_conversion(const TypeExpr& target, const Value& v);

  std::vector<std::string> py_imports_;
  std::vector<Binding> env_;
  size_t frame_base_ = 0;
  size_t scope_base_ = 0;
  std::vector<Frame> frames_;
  const std::string* file_ = nullptr;
  uint32_t line_ = 0;

  std::vector<const FnDecl*> fns_;          // by symbol
  std::vector<const StructInfo*> structs_;  // by symbol
  std::deque<StructInfo> struct_store_;
  std::deque<StructType> lib_structs_;  // the struct types of libraries
  std::deque<StructDecl> std_structs_;  // brought by standard imports
  std::unordered_map<Sym, Value> globals_;
  std::vector<const Value*> py_modules_;  // by symbol, into globals_
  std::unordered_map<const node::Lambda*, std::vector<Sym>> fv_cache_;
  std::unordered_map<const node::Str*, Value> str_lits_;
  // Step lists of assignments, kept with their capacity: assignments nest
  // (a key expression may call a function that assigns), so each takes
  // its own list from here and gives it back.
  std::vector<std::vector<Step>> step_lists_;
};

// Pushes one scope for its lifetime; the scope's cells are released when
// it ends, on every outcome.
struct ScopeGuard {
  explicit ScopeGuard(Interp& in) : in(in), saved(in.scope_base_) {
    in.scope_base_ = in.env_.size();
  }
  ~ScopeGuard() {
    in.pop_bindings(in.scope_base_);
    in.scope_base_ = saved;
  }
  Interp& in;
  size_t saved;
};

}  // namespace kelvo
