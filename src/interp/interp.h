// The interpreter. `Interp` runs each declared function in its lowered form
// (lower/lower.h), lowered at its first call: `run` and `run_stmt` for its
// operations (run.cpp), whose generic paths are `eval` for expressions
// (eval.cpp) and `exec_stmt` for statements and assignment (exec.cpp);
// calls, frames and the run entry (call.cpp), builtins and conversions
// (builtins.cpp).
//
// The program comes resolved (load/resolve.h) and stays read-only: every
// name carries what it refers to, so variables are read by slot. Each call
// has a frame of cell pointers, one per slot the resolver gave out, taken
// from the interpreter's frame stack with a cell for each slot; a function
// literal's call also sees the cells it captured when it was made. A
// variable a literal may capture lives in a pooled cell instead, shared
// with the closures, so an assignment through one is seen by the other.
// Faults are C++ exceptions, thrown only by `Interp::fault` and caught at
// the run boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

#include "base/stack_guard.h"
#include "interp/arith.h"
#include "interp/frame_stack.h"
#include "interp/literals.h"
#include "interp/member_index.h"
#include "lower/lower.h"
#include "runtime/blocking.h"
#include "runtime/host.h"
#include "runtime/value.h"
#include "syntax/ast.h"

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

// How control continues after a statement. It carries no value, so the
// normal path costs one byte in a register: a `return` leaves its value in
// the interpreter (`Interp::take_return`) for the call that ends.
struct Flow {
  enum Kind : uint8_t { Normal, Return, Break, Continue };
  Kind kind = Normal;
};

// Where program output goes: straight to standard output, flushed per
// write, or collected for the caller. Collected output may be given a
// limit (a test's, which nothing reads until the test ends): text past it
// is dropped and the output marked full, and the interpreter ends the run
// at the next write.
class Out {
 public:
  enum Mode { Direct, Buffer };
  void set_mode(Mode m) { mode_ = m; }
  void set_limit(size_t bytes) { limit_ = bytes; }
  void push_str(std::string_view s);
  std::string take() { return std::move(buf_); }
  bool full() const { return full_; }
  // Why the run ended once the output is full.
  std::string full_message() const;

 private:
  Mode mode_ = Buffer;
  bool full_ = false;
  size_t limit_ = static_cast<size_t>(-1);
  std::string buf_;
};

// One step of an assignment path.
struct Step {
  bool field;  // else an index
  Sym name;    // field
  Value key;   // index
};

class ChainParts;

class Interp final : public Host {
 public:
  // The program must be resolved and must outlive the interpreter:
  // functions, closures and struct types refer into it. The interpreter
  // never writes to it, so several may run one program at once.
  explicit Interp(const Program& program);
  Interp() = default;
  ~Interp();

  // Makes one resolved declaration known: a function, a struct type or an
  // import. The constructor enters every declaration of its program; an
  // interactive session enters each of its entries' declarations.
  void enter_decl(const Decl& d);

  Out out;
  std::vector<std::string> args;  // what args() returns

  // ---- the interactive session (session.cpp) ----
  // Enters one declaration typed into a session. A Python import happens at
  // once and binds the module's first component, as in a program run.
  std::optional<Fault> repl_decl(const Decl& d);
  // Runs one statement of a session entry in the session's top-level frame,
  // which keeps its variables from entry to entry and grows to `frame_size`
  // slots. Yields the fault, nothing, or the value the statement shows.
  std::variant<std::monostate, Fault, Value> repl_stmt(const Stmt& s, uint32_t frame_size);
  // The value of a Python module binding, unit while it is not imported.
  const Value& py_binding(uint32_t binding) const;

  // What a run may spend: at most `steps` calls and loop iterations, and at
  // most `bytes` of heap in use (runtime/budget.h); zero for no limit. Past
  // either the run ends with a fault, so a hostile program can neither hang
  // nor exhaust memory. Set on the thread that runs the interpreter. A map
  // holds at most `map_items` entries, never more than `kMaxMapItems`, and
  // a string at most `str_bytes` bytes, never more than `kMaxStrBytes` (a
  // test lowers them to reach the bounds quickly).
  struct Budget {
    uint64_t steps = 0;
    uint64_t bytes = 0;
    uint64_t map_items = kMaxMapItems;
    uint64_t str_bytes = kMaxStrBytes;
  };
  void set_budget(Budget b);

  // Runs the Python imports, then calls `name` with no arguments.
  // Success, the fault, or the error value the function returned.
  std::variant<std::monostate, Fault, ErrVal> run_named(std::string_view name);

  // ---- calls (call.cpp) ----
  Value call_named(Sym name, Args& args);
  Value call_fn(const FnDecl& fn, Args& args);
  Value call_value(const Value& callee, Args& args) override;

  // Calls one function value over and over, as a list method calls its
  // callback. A function literal's frame, storage for its variables
  // included, is set up once; from one call to the next a parameter keeps
  // its cell when nothing else took hold of it, and every other variable is
  // dropped, so each call starts as a fresh one would and allocates nothing.
  class Repeat {
   public:
    Repeat(Interp& in, const Value& fn);
    Repeat(const Repeat&) = delete;
    Repeat& operator=(const Repeat&) = delete;
    ~Repeat();
    Value operator()(Args& args);
    // The usual callbacks, of one and two arguments, without building Args.
    Value operator()(const Value& x);
    Value operator()(const Value& x, const Value& y);

   private:
    // Calls with `n` arguments at `args`, which it moves from.
    Value call(Value* args, size_t n);

    Interp& in_;
    const Value fn_;
    const ClosureObj* closure_ = nullptr;  // null: not a function literal
    std::vector<Cell*> slots_;
    // Cells for the variables no function literal captures, by slot.
    std::unique_ptr<std::byte[]> cells_;
    std::vector<uint32_t> params_;  // the slot of each parameter, or kNoSlot
    std::vector<uint32_t> others_;  // the slots of every other variable
  };
  [[noreturn]] void fault(std::string msg);
  void raise_fault(std::string msg) override { fault(std::move(msg)); }
  [[noreturn]] void unhandled_py(const ErrVal& e);
  std::string origin() const override;
  void write(std::string_view text) override {
    out.push_str(text);
    if (out.full()) fault(out.full_message());
  }
  const StructType& struct_type(Sym name, const std::vector<Sym>& fields) override;
  ErrVal stamped(ErrVal e) const;

  // ---- expressions (eval.cpp) ----
  Ev eval(const Expr& e);
  Value binop(BinOp op, const Value& a, const Value& b);
  // Why an int operation failed: overflow or division by zero.
  [[noreturn, gnu::cold]] void int_fault(BinOp op, int64_t divisor);
  Value negate(const Value& v);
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
  // The value of the `return` that ended a body with Flow::Return, taken
  // once by whoever ends the call.
  Value take_return() { return std::move(ret_); }

  // ---- the lowered form (run.cpp) ----
  Ev run(const LExpr& e);
  Flow run_stmt(const LStmt& s);

  // ---- builtins and conversions (builtins.cpp) ----
  Value builtin_call(Sym name, Args& args);
  Value convert(const TypeExpr& target, Value v);
  Value method_call(const Value& recv, Sym name, Args& args);

  // ---- methods and library members (methods.cpp, builtins.cpp) ----
  Value lib_method(const MemberIndex& index, const char* kind, const Value& recv, Sym name,
                   Args& args);
  Value module_call(Sym module, Sym member, Args& args);
  Value module_constant(Sym module, Sym member);

  // ---- Python values: defined by the bridge (bridge/interp_ops.cpp) ----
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
  const FnDecl* function(Sym name) const { return name < fns_.size() ? fns_[name] : nullptr; }

 private:
  friend struct FrameGuard;

  // An active call: its name and results, and where its caller stood.
  struct Frame {
    Sym name;
    uint32_t line;
    const std::vector<TypeExpr>* rets;
    const std::string* file;
    Cell** slots;
    Cell* cells;
    Cell* const* captured;
  };

  // Frames and scopes.
  // One step: a call or a loop iteration. Gives up the kept Python lock
  // now and then, and checks the budget every so many steps; without
  // either to do, one test.
  void tick() {
    if (blocking::step_due()) [[unlikely]]
      step_slow();
  }
  void step_slow();
  void spend_ticks();

  // At most this many calls are active at once.
  static constexpr size_t kMaxCalls = 1000;

  // A call whose arguments are evaluated straight into the callee's
  // parameters; `named` tells whether the call site names any.
  Ev call_direct(const FnDecl& fn, const std::vector<ExprPtr>& args, bool named);
  Ev call_closure_direct(const ClosureObj& closure, const node::Call& c);
  // Runs a callee whose parameters are bound in `slots`; `cells` is the
  // frame's own storage, null when every variable has a pooled cell. The
  // outcome is always a value: what a return gives, or unit.
  Ev run_fn(const FnDecl& fn, Cell** slots, Cell* cells);
  Ev run_closure(const ClosureObj& c, Cell** slots, Cell* cells);
  void enter(Sym name, const std::vector<TypeExpr>* rets);
  void leave();
  // Faults when one more call would pass the call limit or the native
  // stack is nearly used up.
  void depth_check() {
    if (depth_ >= kMaxCalls || stack_nearly_full()) [[unlikely]]
      depth_fault();
  }
  [[noreturn]] void depth_fault();
  FaultSite site_of(size_t frame) const;
  Ev run_body(const Block& body);
  // A function's lowered body, as `run_body` runs a literal's.
  Ev run_lowered(const LBlock& body);
  // The lowered form of a declared function, lowered at its first call.
  const LFn& lowered(const FnDecl& fn) {
    const Sym s = fn.name.sym;
    if (s < lowered_.size())
      if (const LFn* l = lowered_[s]; l && l->decl == &fn) [[likely]]
        return *l;
    return lower_now(fn);
  }
  const LFn& lower_now(const FnDecl& fn);
  // Forgets every lowered body: a session entry may have resolved the
  // declared functions again.
  void forget_lowered();
  Ev run_call(const LExpr& e);
  // The int an int constant or a variable holding one has, read without
  // running anything; false for any other operand.
  [[gnu::always_inline]] bool int_at(const LExpr& o, int64_t& out) const {
    if (o.op == LOp::Int) {
      out = o.i;
      return true;
    }
    if (o.op != LOp::Local) return false;
    const Cell* c = frame_[o.slot];
    if (!c || !c->v.is(Value::Int)) return false;
    out = c->v.as_int();
    return true;
  }
  // Whether a condition holds: 1 or 0, or -1 with the outcome that
  // stopped it in `ev`. An order of two ints read in place makes no value.
  [[gnu::always_inline]] int test(const LExpr& e, Ev& ev) {
    if (e.op == LOp::Arith && e.bin >= BinOp::Eq) {
      int64_t x, y;
      if (int_at(*e.a, x) && int_at(*e.b, y)) {
        num_op(e.bin, x, y, ev.v);
        return ev.v.is_true();
      }
    }
    if (e.op == LOp::Eval) return test_generic(*e.src, ev);
    ev = run(e);
    if (ev.kind != Ev::Val) [[unlikely]]
      return -1;
    return ev.v.is_true();
  }
  int test_generic(const Expr& e, Ev& ev) {
    const Holds h = holds(e);
    if (h == Holds::Stopped) [[unlikely]] {
      ev = take_spill();
      return -1;
    }
    return h == Holds::Yes;
  }
  Ev run_arith(const LExpr& e);
  Ev run_logic(const LExpr& e);  // `&&` and `||`
  Flow run_block(const LBlock& b);
  Flow run_loop_body(const LBlock& b);
  Flow run_range(const LStmt& s);
  Flow run_define(const LStmt& s);
  Flow run_assign(const LStmt& s);
  Flow run_eval(const LStmt& s);
  Flow run_returning(const LStmt& s);
  Flow run_if(const LStmt& s);
  Flow run_while(const LStmt& s);
  // A statement's view of an outcome that stopped an expression: a failed
  // check returns from the running function, a Python error faults.
  Flow stop(Ev& ev);
  // A call of `fn` whose arguments come from `arg(i)`, evaluated straight
  // into its parameters.
  template <class ArgFn>
  Ev call_with(const FnDecl& fn, size_t n_args, bool named, ArgFn&& arg);
  // A return statement at a body's own level: its value goes straight to
  // the caller, without passing through a statement's outcome.
  Ev run_return(const Stmt& s);
  // Releases the variables of slots [lo, hi) of the running frame.
  void release_slots(uint32_t lo, uint32_t hi) {
    for (uint32_t i = lo; i < hi; ++i) {
      if (Cell* c = frame_[i]) {
        frame_[i] = nullptr;
        c->release();
      }
    }
  }
  // A new variable for binding name `n` of the running frame, holding `v`:
  // in the frame's own storage unless a function literal may capture it or
  // the frame has none (a session's top level, a repeated callback).
  Cell* new_cell(const Name& n, Value&& v) { return new_cell_at(n.slot, n.captured, std::move(v)); }
  Cell* new_cell_at(uint32_t slot, bool captured, Value&& v) {
    if (cells_ && !captured) return new (cells_ + slot) Cell{1, false, true, std::move(v)};
    return Cell::make(std::move(v));
  }
  // The cell of a variable the resolver found; null when it is not bound.
  Cell* cell_of(const NameRes& r) const {
    return r.kind == NameKind::Local ? frame_[r.index] : captured_[r.index];
  }
  static bool is_variable(const NameRes& r) {
    return r.kind == NameKind::Local || r.kind == NameKind::Captured;
  }
  // Where a struct type has the field a field expression names, the
  // checker's hint confirmed; -1 when it has none.
  static int field_at(const StructType& t, const node::Field& f) {
    if (f.at < t.fields.size() && t.fields[f.at] == f.name.sym) return static_cast<int>(f.at);
    return t.field_index(f.name.sym);
  }
  // The value of a variable the resolver found; null when the name is no
  // variable or it is not bound.
  [[gnu::always_inline]] const Value* var_value(const NameRes& r) const {
    const Cell* c = r.kind == NameKind::Local      ? frame_[r.index]
                    : r.kind == NameKind::Captured ? captured_[r.index]
                                                   : nullptr;
    return c ? &c->v : nullptr;
  }
  // Reads an operand the resolver marked as a leaf into `out`; false when
  // it is none or its variable is unbound, for `eval` to do.
  bool read_leaf(const Expr& e, Leaf k, Value& out) const {
    if (k == Leaf::Int) {
      out = Value::integer(e.as<node::Int>().value);
      return true;
    }
    if (k != Leaf::Local) return false;
    const Cell* c = frame_[e.as<node::Ident>().res.index];
    if (!c) return false;
    out = c->v;
    return true;
  }
  // The float a local variable marked as a leaf holds; false when it holds
  // none. (A captured float is read by `float_of`, which costs the usual
  // locals nothing.)
  bool float_leaf(const Expr& e, double& out) const {
    const Cell* c = frame_[e.as<node::Ident>().res.index];
    if (!c || !c->v.is(Value::Float)) return false;
    out = c->v.as_float();
    return true;
  }
  // The int an operand marked as an int literal or a local variable holds;
  // false when it holds none.
  bool int_leaf(const Expr& e, Leaf k, int64_t& out) const {
    if (k == Leaf::Int) {
      out = e.as<node::Int>().value;
      return true;
    }
    const Cell* c = frame_[e.as<node::Ident>().res.index];
    if (!c || !c->v.is(Value::Int)) return false;
    out = c->v.as_int();
    return true;
  }
  // Imports a module of an `import py` and binds its first component.
  void import_py(const std::string& dotted, uint32_t binding);
  // Binds a binding name to a new variable holding `v`.
  void bind(const Name& n, Value v) { bind_at(n.slot, n.captured, std::move(v)); }
  void bind_at(uint32_t slot, bool captured, Value v);
  // `bind` with its two usual cases right here: a slot not bound yet in a
  // frame with storage of its own, and a variable nothing else holds.
  [[gnu::always_inline]] void bind_fresh(const Name& n, Value&& v) {
    bind_fresh_at(n.slot, n.captured, std::move(v));
  }
  [[gnu::always_inline]] void bind_fresh_at(uint32_t slot, bool captured, Value&& v) {
    if (slot != kNoSlot) {
      Cell*& c = frame_[slot];
      if (!c && cells_ && !captured) {
        c = new (cells_ + slot) Cell{1, false, true, std::move(v)};
        return;
      }
      if (c && c->rc == 1 && !c->writing) {
        c->v = std::move(v);
        return;
      }
    }
    bind_at(slot, captured, std::move(v));
  }
  // The module of a Python binding; in a session, a binding whose import
  // failed holds none and its name is undefined.
  const Value& py_module(const node::Ident& id) {
    const uint32_t b = id.res.index;
    if (b >= py_modules_.size() || !py_modules_[b].is(Value::Py))
      fault("undefined: " + id.name.text);
    return py_modules_[b];
  }

  // Unboxed numbers and conditions (eval_num.cpp). Each evaluates an
  // expression without making a value: true with the result, or false
  // with the expression's whole outcome in `spill_` (a value of another
  // kind than the checker expected, a failed check, a Python error) for
  // the caller to go on with generically.
  bool int_of(const Expr& e, int64_t& out);
  bool float_of(const Expr& e, double& out);
  // An int computed from literals and values read in place (`peek`) by
  // int arithmetic, evaluating nothing; false when an operand is no int
  // or has another shape, or the arithmetic would fault, for the full
  // evaluation to compute or to say why.
  bool int_in_place(const Expr& e, int64_t& out) const;
  bool int_operand_in_place(const Expr& e, Leaf k, int64_t& out) const;
  // Whether a condition holds (only a true bool does), or Stopped.
  enum class Holds : uint8_t { No, Yes, Stopped };
  Holds holds(const Expr& e);
  static Holds holds_if(bool b) { return b ? Holds::Yes : Holds::No; }
  Holds holds_spilled() {
    if (spill_.kind != Ev::Val) return Holds::Stopped;
    return holds_if(spill_.v.is_true());
  }
  bool int_operand(const Expr& e, Leaf k, int64_t& out);
  bool float_operand(const Expr& e, Leaf k, double& out);
  bool int_binary(const node::Binary& b, int64_t& out);
  bool float_binary(const node::Binary& b, double& out);
  bool compare(const node::Binary& b, bool& out);
  // A comparison whose operands are read in place (variables, fields and
  // elements along them, string literals) without making values; false,
  // with nothing evaluated, when an operand has another shape or is a
  // Python value.
  bool compare_in_place(const node::Binary& b, bool& out);
  // `==` and `!=` where a side is a character of text read in place
  // (`s[i] == "中"`), given the left side when it was read as a value:
  // compared where the texts lie, with no string built for the character.
  bool compare_text_in_place(const node::Binary& b, const Value* left, bool& out);
  const Value* compared(const Expr& e);
  bool int_neg(const node::Unary& u, int64_t& out);
  bool float_convert(const node::Convert& c, double& out);
  // The generic continuations once an operand spilled: the left one, or
  // the right one after the left gave `l`.
  bool after_left(const node::Binary& b);
  bool after_right(const node::Binary& b, Value l);
  bool generic_int(const Expr& e, int64_t& out);
  bool generic_float(const Expr& e, double& out);
  Ev take_spill() { return std::move(spill_); }
  // A statement's view of a spilled outcome: a failed check returns from
  // the running function, a Python error faults.
  Flow stopped();
  // The generic end of a binary operation on two values.
  Ev combine(BinOp op, const Value& l, const Value& r);
  Ev eval_planned(const node::Binary& b);
  Ev eval_chain(const node::Binary& b);
  bool chain_operand(const Expr& e, bool quiet, ChainParts& parts);

  // Expressions.
  // The value a path of locals, fields and int indices leads to, read in
  // place; null when the path has another shape or leads nowhere.
  // A local variable and a field of one, the usual shapes, are read right
  // here; longer paths in `peek_path`.
  const Value* peek(const Expr& e) const {
    if (const auto* id = e.get<node::Ident>()) return var_value(id->res);
    if (const auto* f = e.get<node::Field>())
      if (const auto* id = f->recv->get<node::Ident>()) return field_in(var_value(id->res), *f);
    return peek_path(e);
  }
  const Value* peek_path(const Expr& e) const;
  const Value* element(const node::Index& x) const;
  // The int index of `x` when it is a constant or runs no code.
  bool key_in_place(const node::Index& x, int64_t& i) const;
  // The text of the character `s[i]` reads, read in place; false for
  // another shape, another kind of value or a bad index.
  bool char_in_place(const Expr& e, std::string_view& out) const;
  // The field a field expression names in a struct value; null when `v`
  // is null or no struct with that field.
  static const Value* field_in(const Value* v, const node::Field& f) {
    if (!v || !v->is(Value::Struct)) return nullptr;
    const StructObj* s = v->struct_obj();
    const int i = field_at(*s->type, f);
    return i < 0 ? nullptr : &s->fields[static_cast<size_t>(i)];
  }
  // `peek`, or a string literal's value.
  const Value* operand(const Expr& e) {
    if (e.kind() == ExprKind::Str) return &str_literal(e.as<node::Str>());
    if (e.kind() == ExprKind::None) return &none_;  // `v != none`, a lookup's test
    return peek(e);
  }
  const Value& str_literal(const node::Str& s) {
    if (const Value* v = strs_.find(s.index)) [[likely]]
      return *v;
    return strs_.make(s.index, s.value);
  }
  Ev eval_ident(const node::Ident& n);
  Ev eval_str(const node::Str& s);
  Ev eval_list(const std::vector<ExprPtr>& items);
  Ev eval_map(const node::MapLit& lit);
  Ev eval_unary(const node::Unary& u);
  Ev eval_binary(const node::Binary& b);
  Ev eval_field(const Expr& e);
  Ev eval_index(const Expr& e);
  Ev eval_method_expr(const Expr& e);
  [[noreturn, gnu::cold]] void unknown_node();
  Ev eval_slice(const node::Slice& s);
  // With `err`, a conversion that yields a pair hands it over taken apart,
  // without building it: the value as the result and the error slot (none
  // or the error) in `*err`. `*err` stays unit for a conversion that yields
  // a single value.
  Ev eval_convert(const node::Convert& c, Value* err = nullptr);
  Ev eval_call(const node::Call& c);
  // A builtin, `len` of a value read in place first.
  Ev call_builtin(const node::Call& c);
  // The length of `len`'s argument read in place; false when it is not a
  // variable or path, or holds no str, list or map.
  bool len_in_place(const node::Call& c, int64_t& out) const;
  Ev call_variable(const node::Call& c);
  Ev call_value_expr(const node::Call& c);
  // With `convert_to`, a Python method call whose result that conversion
  // takes may convert it at once; `converted` then says it did.
  // `err` is the pair's destination as for `eval_convert`.
  Ev eval_method(const node::MethodCall& c, const TypeExpr* convert_to = nullptr,
                 bool* converted = nullptr, Value* err = nullptr);
  // A method of the receiver's value; the last three as for `eval_method`.
  Ev eval_value_method(const node::MethodCall& c, const TypeExpr* convert_to, bool* converted,
                       Value* err);
  // A member of a standard module.
  Ev call_member(const node::MethodCall& c);
  Ev eval_py_method(const Value& recv, const node::MethodCall& c, Args& args,
                    const TypeExpr* convert_to, bool* converted, Value* err);
  Ev eval_struct(const node::StructLit& s);
  Ev eval_lambda(const node::Lambda& l);
  Ev eval_check(const node::Check& c);
  Value make_struct(const StructInfo& info, std::vector<Value> fields);
  const StructInfo* struct_at(uint32_t index) const {
    return index < structs_.size() ? structs_[index] : nullptr;
  }

  // Statements.
  // Leaves `v` for the ending call and says so.
  Flow returning(Value&& v) {
    ret_ = std::move(v);
    return Flow{Flow::Return};
  }
  Flow exec_expr(const Expr& x);
  Flow exec_return(const node::Return& r);
  Flow exec_if(const node::If& i);
  Flow exec_for(const node::For& f);
  Flow exec_with(const node::With& w);
  Flow return_one(const Expr& x);
  Flow exec_define(const node::Define& d);
  // A definition or assignment of a number planned as `T` (int64_t or
  // double), computed unboxed; any other outcome goes the generic way.
  template <class T>
  Flow define_num(const node::Define& d);
  Flow define_value(const node::Define& d);
  // Binds the names of a definition to the outcome of its value.
  [[gnu::always_inline]] Flow define_from(const node::Define& d, Ev& ev);
  Flow exec_assign(const node::Assign& a);
  Cell* target_cell(const node::Ident& id) const;
  template <class T>
  Flow assign_num(const node::Assign& a);
  bool num_of(const Expr& e, int64_t& out) { return int_of(e, out); }
  bool num_of(const Expr& e, double& out) { return float_of(e, out); }
  Flow assign_value(const node::Assign& a);
  bool grow_in_place(const node::Assign& a, Cell* cell, Flow& flow);
  Flow exec_path_assign(const node::Assign& a);
  Flow path_outcome(const node::Assign& a);
  Flow assign_steps(const node::Assign& a, Value v);
  // The value a path of fields and indices that run no code leads to,
  // made ready for writing; null when the path has another shape or a
  // step would fault, for the generic assignment to say why.
  struct PathLists {
    const ListObj* seen[4];
    size_t n = 0;
  };
  Value* poke(const Expr& target, PathLists& lists);
  Value* poke_var(const node::Ident& id);
  Value* poke_element(const node::Index& x, PathLists& lists);
  // What a whole path assignment writes into: `poke`'s place, or the entry
  // of a map variable at a key that runs no code, added when new.
  Value* store_target(const Expr& target, PathLists& lists);
  Value* map_slot(const node::Index& x);
  const Value* map_entry(const Value& m, const Expr& key) const;
  // The variable an assignment writes; faults when there is none.
  Value& assign_target(Cell* c, const node::Ident& id) {
    if (!c || c->writing) [[unlikely]]
      no_target(c, id);
    return c->v;
  }
  [[noreturn]] void no_target(const Cell* c, const node::Ident& id);
  Flow assign_outcome(Cell* c, const node::Ident& id);
  Flow exec_for_range(const node::ForRange& f);
  Flow range_over(const node::ForRange& f, const Value& iterable);
  Flow list_range(const node::ForRange& f, const Value& list);
  Flow map_range(const node::ForRange& f, const Value& map);
  Flow map_range_copy(const node::ForRange& f, const ValueMap& m);
  Flow run_iteration(const node::ForRange& f, const Value* vals, size_t n);
  Flow run_loop_body(const node::ForRange& f);
  Flow range_int(const LStmt& s, int64_t n);
  std::optional<std::string> assign_into(Value& target, std::span<Step> steps, size_t at, Value v);
  std::optional<std::string> assign_map(Value& target, std::span<Step> steps, size_t at, Value v);

  // Builtins.
  Value parse_conversion(const TypeExpr& target, const Value& v);

  // The variables of a session's top-level frame, released with the
  // interpreter.
  struct TopFrame {
    std::vector<Cell*> slots;
    ~TopFrame() {
      for (Cell* c : slots)
        if (c) c->release();
    }
  };

  std::vector<std::pair<std::string, uint32_t>> py_imports_;  // dotted name, binding
  // The active calls, outermost first. The depth check keeps them within
  // `kMaxCalls`, so their storage is taken once and entering a call only
  // writes its record.
  std::unique_ptr<Frame[]> frames_ = std::make_unique_for_overwrite<Frame[]>(kMaxCalls);
  size_t depth_ = 0;
  FrameStack stack_;
  Cell** frame_ = nullptr;
  Cell* cells_ = nullptr;  // the running frame's own storage, by slot
  Cell* const* captured_ = nullptr;
  const std::string* file_ = nullptr;
  uint32_t line_ = 0;

  const Sym fn_sym_ = intern("fn");         // the name of a function literal's frame
  std::vector<const FnDecl*> fns_;          // by symbol
  std::vector<const StructInfo*> structs_;  // by struct number
  std::deque<StructInfo> struct_store_;
  std::deque<StructType> lib_structs_;  // the struct types of libraries
  std::vector<Value> py_modules_;       // by binding number
  Literals strs_;
  const Value none_;
  // Step lists of assignments, kept with their capacity: assignments nest
  // (a key expression may call a function that assigns), so each takes
  // its own list from here and gives it back.
  std::vector<std::vector<Step>> step_lists_;
  TopFrame top_;
  // Lowered functions by symbol; those replaced stay until the interpreter
  // ends, as a call of one may still be running.
  std::vector<const LFn*> lowered_;
  std::vector<std::unique_ptr<LFn>> lowered_store_;
  Ev spill_;   // see `int_of`
  Value ret_;  // see `take_return`
  Budget budget_;
  uint64_t ticks_left_ = UINT64_MAX;  // steps until the budget is checked
  uint64_t ticks_spent_ = 0;          // steps up to the last check
};

}  // namespace kelvo
