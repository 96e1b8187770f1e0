// The frame of the interpreter: construction from a loaded program, the run
// entry, calls by name and by value with their frames, the recursion limit,
// faults, and the error module's constructors with their origins.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/messages.h"
#include "base/stack_guard.h"
#include "base/stdout.h"
#include "base/symbols.h"
#include "base/text.h"
#include "interp/interp.h"
#include "runtime/blocking.h"

namespace kelvo {

namespace {

// How a recursion-limit trace is cut: the outermost and innermost calls.
constexpr size_t kTraceHead = 5;
constexpr size_t kTraceTail = 25;

// The results of a function literal that declares none.
constinit const std::vector<TypeExpr> kNoRets;

// The variables of one call, in storage taken from the frame stack, all
// unbound at first; those still bound are released when the call ends,
// also when it ends by a fault, and the slots given back unbound.
class CallFrame {
 public:
  CallFrame(FrameStack& stack, uint32_t n) : stack_(stack), n_(n) {
    const FrameStack::Storage s = stack.push(n, mark_);
    slots = s.slots;
    cells = s.cells;
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
  ~CallFrame() {
    for (uint32_t i = 0; i < n_; ++i) {
      if (Cell* c = slots[i]) {
        slots[i] = nullptr;
        c->release();
      }
    }
    stack_.pop(mark_);
  }
  // Binds a parameter to its argument; of a name given twice, the last.
  void bind(const Name& n, Value&& v) {
    if (n.slot == kNoSlot) return;
    Cell*& c = slots[n.slot];
    if (c) c->release();
    c = n.captured ? Cell::make(std::move(v))
                   : new (cells + n.slot) Cell{1, false, true, std::move(v)};
  }

  Cell** slots;
  Cell* cells;

 private:
  FrameStack& stack_;
  FrameStack::Mark mark_;
  uint32_t n_;
};

template <class T>
void put(std::vector<T>& table, size_t at, T v) {
  if (table.size() <= at) table.resize(at + 1);
  table[at] = v;
}

}  // namespace

// ---- output ----

void Out::push_str(std::string_view s) {
  if (mode_ == Buffer) {
    if (s.size() > limit_ - buf_.size()) {
      s = s.substr(0, limit_ - buf_.size());
      full_ = true;
    }
    buf_ += s;
    return;
  }
  write_stdout(s);
}

std::string Out::full_message() const {
  return "output too large: over " + std::to_string(limit_) + " bytes";
}

// ---- construction ----

Interp::Interp(const Program& program) {
  for (const Decl& d : program.decls) enter_decl(d);
}

Interp::~Interp() {
  // The thread's memory budget and step counting were this run's.
  if (budget_.bytes != 0) memory::set_budget(0);
  if (budget_.str_bytes != kMaxStrBytes) memory::str_cap = kMaxStrBytes;
  if (budget_.steps != 0 || budget_.bytes != 0) blocking::flags.counting = false;
}

void Interp::enter_decl(const Decl& d) {
  if (const auto* f = d.get<FnDecl>()) {
    put(fns_, f->name.sym, f);
  } else if (const auto* s = d.get<StructDecl>()) {
    StructInfo& info = struct_store_.emplace_back();
    info.type.name = s->name.sym;
    for (const auto& [fname, ty] : s->fields) {
      info.type.fields.push_back(fname.sym);
      info.field_types.push_back(&ty);
    }
    put(structs_, s->index, static_cast<const StructInfo*>(&info));
  } else if (const auto* imp = d.get<ImportDecl>()) {
    if (!imp->py) return;
    py_imports_.emplace_back(imp->path, imp->binding);
    if (py_modules_.size() <= imp->binding) py_modules_.resize(imp->binding + 1);
  }
}

// ---- run entry ----

std::variant<std::monostate, Fault, ErrVal> Interp::run_named(std::string_view name) {
  try {
    for (const auto& [dotted, binding] : py_imports_) import_py(dotted, binding);
    Args none;
    Value result = call_named(intern(name), none);
    if (result.is(Value::Error)) return result.err();
    return std::monostate{};
  } catch (Fault& f) {
    return std::move(f);
  }
}

void Interp::import_py(const std::string& dotted, uint32_t binding) {
  const std::string first = dotted.substr(0, dotted.find('.'));
  Ev full = py_import(dotted);
  Ev top = full.kind == Ev::PyErr ? std::move(full) : py_import(first);
  if (top.kind == Ev::PyErr) fault("import py " + quote(dotted) + ": " + top.v.err().msg);
  if (py_modules_.size() <= binding) py_modules_.resize(binding + 1);
  py_modules_[binding] = std::move(top.v);
}

// ---- frames ----

// Pairs every `enter` with its `leave`, also when the body faults.
struct FrameGuard {
  explicit FrameGuard(Interp& in) : in(in) {}
  ~FrameGuard() { in.leave(); }
  Interp& in;
};

void Interp::set_budget(Budget b) {
  budget_ = b;
  budget_.map_items = std::min(b.map_items, kMaxMapItems);
  budget_.str_bytes = std::min(b.str_bytes, kMaxStrBytes);
  memory::str_cap = budget_.str_bytes;
  memory::set_budget(b.bytes);
  blocking::flags.counting = b.steps != 0 || b.bytes != 0;
  ticks_spent_ = 0;
  ticks_left_ = 1;  // the next step sets the interval
}

void Interp::step_slow() {
  blocking::tick();
  if (blocking::interrupt_due()) fault(msg::kInterrupted);
  if (blocking::flags.counting && --ticks_left_ == 0) spend_ticks();
}

void Interp::spend_ticks() {
  // Often enough that one interval cannot build much, seldom enough that
  // reading the heap's figures costs nothing to speak of.
  constexpr uint64_t kInterval = 1024;
  if (budget_.steps == 0 && budget_.bytes == 0) {
    ticks_left_ = UINT64_MAX;
    return;
  }
  if (budget_.steps != 0 && ticks_spent_ >= budget_.steps) fault("step budget exhausted");
  if (!memory::within()) fault("memory budget exhausted");
  ticks_left_ = budget_.steps == 0 ? kInterval : std::min(kInterval, budget_.steps - ticks_spent_);
  ticks_spent_ += ticks_left_;
}

[[gnu::always_inline]] inline void Interp::enter(Sym name, const std::vector<TypeExpr>* rets) {
  tick();
  if (depth_ == kMaxCalls) [[unlikely]]
    depth_fault();
  frames_[depth_++] = Frame{name, line_, rets, file_, frame_, cells_, captured_};
}

[[gnu::always_inline]] inline void Interp::leave() {
  const Frame& f = frames_[--depth_];
  file_ = f.file;
  line_ = f.line;
  frame_ = f.slots;
  cells_ = f.cells;
  captured_ = f.captured;
}

void Interp::depth_fault() {
  if (stack_nearly_full()) fault(msg::kStackExhausted);
  const size_t d = depth_;
  Fault f;
  f.msg = "recursion limit exceeded (" + std::to_string(kMaxCalls) + ")";
  auto add = [&](size_t i) {
    f.trace.push_back(sym_text(frames_[i].name));
    f.sites.push_back(site_of(i));
  };
  for (size_t i = 0; i < kTraceHead; ++i) add(i);
  f.trace.push_back("... (" + std::to_string(d - kTraceHead - kTraceTail) + " frames elided)");
  f.sites.emplace_back();
  for (size_t i = d - kTraceTail; i < d; ++i) add(i);
  throw f;
}

[[gnu::always_inline]] inline Ev Interp::run_return(const Stmt& s) {
  const auto& r = s.as<node::Return>();
  if (r.values.size() != 1) {
    exec_stmt(s);
    return Ev::val(take_return());
  }
  line_ = s.span.line;
  const Expr& x = *r.values[0];
  Ev ev;
  // A number the checker vouches for is computed unboxed; a value of
  // another kind comes back whole, as from any expression.
  if (x.ty == StaticTy::Int) {
    int64_t i;
    if (int_of(x, i)) return Ev::val(Value::integer(i));
    ev = take_spill();
  } else if (x.ty == StaticTy::Float) {
    double d;
    if (float_of(x, d)) return Ev::val(Value::flt(d));
    ev = take_spill();
  } else {
    ev = eval(x);
  }
  // A failed check returns its value as the function's; a Python error
  // nobody consumed ends the run, as in any statement.
  if (ev.kind == Ev::PyErr) [[unlikely]]
    unhandled_py(ev.v.err());
  ev.kind = Ev::Val;
  return ev;
}

// Runs a body directly in the call's scope; its value is what a return
// gives, or unit when the body falls off its end.
[[gnu::always_inline]] inline Ev Interp::run_body(const Block& body) {
  for (const Stmt& s : body) {
    if (s.kind() == StmtKind::Return) return run_return(s);
    Flow fl = exec_stmt(s);
    if (fl.kind == Flow::Return) return Ev::val(take_return());
    if (fl.kind != Flow::Normal) break;
  }
  return Ev::val(Value::unit());
}

[[gnu::always_inline]] inline Ev Interp::run_fn(const FnDecl& fn, Cell** slots, Cell* cells) {
  enter(fn.name.sym, &fn.rets);
  FrameGuard guard(*this);
  frame_ = slots;
  cells_ = cells;
  captured_ = nullptr;
  file_ = fn.file ? &*fn.file : nullptr;
  return run_lowered(lowered(fn).body);
}

[[gnu::always_inline]] inline Ev Interp::run_closure(const ClosureObj& c, Cell** slots,
                                                     Cell* cells) {
  const node::Lambda& lit = *c.lit;
  enter(fn_sym_, lit.rets ? &*lit.rets : &kNoRets);
  FrameGuard guard(*this);
  frame_ = slots;
  cells_ = cells;
  captured_ = c.captured.data();
  // An error made inside the closure has the origin of the file that
  // defined it, wherever it is called from.
  file_ = c.file;
  if (lit.body.size() == 1) {
    if (const auto* es = lit.body[0].get<node::ExprStmt>()) {
      line_ = lit.body[0].span.line;
      Ev ev = eval(*es->expr);
      if (ev.kind == Ev::PyErr) unhandled_py(ev.v.err());
      ev.kind = Ev::Val;
      return ev;
    }
  }
  return run_body(lit.body);
}

Value Interp::call_named(Sym name, Args& args) {
  const FnDecl* fn = function(name);
  if (!fn) {
    depth_check();
    fault("unknown function: " + sym_text(name));
  }
  return call_fn(*fn, args);
}

Value Interp::call_fn(const FnDecl& fn, Args& args) {
  depth_check();
  if (args.size() != fn.params.size()) fault(fn.name.text + ": wrong argument count");
  CallFrame frame(stack_, fn.frame_size);
  for (size_t i = 0; i < args.size(); ++i) frame.bind(fn.params[i].name, std::move(args[i]));
  return std::move(run_fn(fn, frame.slots, frame.cells).v);
}

template <class ArgFn>
[[gnu::always_inline]] inline Ev Interp::call_with(const FnDecl& fn, size_t n_args, bool named,
                                                   ArgFn&& arg) {
  CallFrame frame(stack_, fn.frame_size);
  const size_t n_params = fn.params.size();
  for (size_t i = 0; i < n_args; ++i) {
    Ev v = arg(i);
    if (v.kind != Ev::Val) return v;
    if (i < n_params) frame.bind(fn.params[i].name, std::move(v.v));
  }
  if (named) fault(msg::kNamedArgsForPython);
  depth_check();
  if (n_args != n_params) fault(fn.name.text + ": wrong argument count");
  return run_fn(fn, frame.slots, frame.cells);
}

Ev Interp::call_direct(const FnDecl& fn, const std::vector<ExprPtr>& args, bool named) {
  return call_with(fn, args.size(), named, [&](size_t i) { return eval(*args[i]); });
}

Ev Interp::run_call(const LExpr& e) {
  return call_with(*e.fn, e.args.size(), false, [&](size_t i) { return run(*e.args[i]); });
}

const LFn& Interp::lower_now(const FnDecl& fn) {
  const LFn& l = *lowered_store_.emplace_back(lower_fn(fn, specialise_ops()));
  put(lowered_, fn.name.sym, &l);
  return l;
}

void Interp::forget_lowered() {
  lowered_.clear();
  lowered_store_.clear();
}

Value Interp::call_value(const Value& callee, Args& args) {
  if (!callee.is(Value::Func)) fault("not callable");
  switch (callee.func_kind()) {
    case Value::Named:
      return call_named(callee.as_sym(), args);
    case Value::Zero:
      fault("called the zero value of a function type");
    case Value::Closure:
      break;
  }
  // Hold the closure for the call: the body may overwrite the variable
  // that was its only other holder.
  const Value self = callee;
  const ClosureObj& c = *self.closure_obj();
  const node::Lambda& lit = *c.lit;
  depth_check();
  if (args.size() != lit.params.size()) fault("function value: wrong argument count");
  CallFrame frame(stack_, lit.frame_size);
  for (size_t i = 0; i < args.size(); ++i) frame.bind(lit.params[i].name, std::move(args[i]));
  return std::move(run_closure(c, frame.slots, frame.cells).v);
}

// The caller holds the closure in its evaluated callee.
Ev Interp::call_closure_direct(const ClosureObj& closure, const node::Call& c) {
  const node::Lambda& lit = *closure.lit;
  CallFrame frame(stack_, lit.frame_size);
  size_t n = 0;
  for (const ExprPtr& a : c.args) {
    Ev v = eval(*a);
    if (v.kind != Ev::Val) return v;
    if (n < lit.params.size()) frame.bind(lit.params[n].name, std::move(v.v));
    ++n;
  }
  if (!c.named.empty()) fault(msg::kNamedArgsForPython);
  depth_check();
  if (n != lit.params.size()) fault("function value: wrong argument count");
  return run_closure(closure, frame.slots, frame.cells);
}

// ---- repeated calls ----

Interp::Repeat::Repeat(Interp& in, const Value& fn) : in_(in), fn_(fn) {
  if (!fn_.is(Value::Func) || fn_.func_kind() != Value::Closure) return;
  closure_ = fn_.closure_obj();
  const node::Lambda& lit = *closure_->lit;
  slots_.assign(lit.frame_size, nullptr);
  cells_ = std::make_unique_for_overwrite<std::byte[]>(size_t{lit.frame_size} * sizeof(Cell));
  std::vector<uint8_t> is_param(lit.frame_size, 0);
  for (const Param& p : lit.params) {
    params_.push_back(p.name.slot);
    if (p.name.slot != kNoSlot) is_param[p.name.slot] = 1;
  }
  for (uint32_t i = 0; i < lit.frame_size; ++i)
    if (!is_param[i]) others_.push_back(i);
}

Interp::Repeat::~Repeat() {
  for (Cell* c : slots_)
    if (c) c->release();
}

Value Interp::Repeat::operator()(Args& args) {
  if (!closure_) return in_.call_value(fn_, args);
  return call(args.data(), args.size());
}

Value Interp::Repeat::operator()(const Value& x) {
  Value a[1] = {x};
  return call(a, 1);
}

Value Interp::Repeat::operator()(const Value& x, const Value& y) {
  Value a[2] = {x, y};
  return call(a, 2);
}

// The frame's slots hold no variable but the parameters' cells of the
// previous call; a cell nothing else took hold of takes the new argument.
Value Interp::Repeat::call(Value* args, size_t n) {
  if (!closure_) {
    Args a;
    for (size_t i = 0; i < n; ++i) a.push(std::move(args[i]));
    return in_.call_value(fn_, a);
  }
  in_.depth_check();
  if (n != params_.size()) in_.fault("function value: wrong argument count");
  for (size_t i = 0; i < n; ++i) {
    const uint32_t slot = params_[i];
    if (slot == kNoSlot) continue;
    Cell*& cell = slots_[slot];
    if (cell && cell->rc == 1 && !cell->writing) {
      cell->v = std::move(args[i]);
    } else {
      if (cell) cell->release();
      cell = Cell::make(std::move(args[i]));
    }
  }
  Value out =
      std::move(in_.run_closure(*closure_, slots_.data(), reinterpret_cast<Cell*>(cells_.get())).v);
  for (const uint32_t slot : others_) {
    if (Cell* c = slots_[slot]) {
      slots_[slot] = nullptr;
      c->release();
    }
  }
  return out;
}

// ---- faults ----

void Interp::fault(std::string msg) {
  Fault f{std::move(msg), {}, {}};
  f.trace.reserve(depth_);
  f.sites.reserve(depth_);
  for (size_t i = 0; i < depth_; ++i) {
    f.trace.push_back(sym_text(frames_[i].name));
    f.sites.push_back(site_of(i));
  }
  throw f;
}

// A frame records where its caller stood, so a call's own position is in
// the frame above it, or in the interpreter for the innermost call.
FaultSite Interp::site_of(size_t frame) const {
  const bool innermost = frame + 1 == depth_;
  const std::string* file = innermost ? file_ : frames_[frame + 1].file;
  const uint32_t line = innermost ? line_ : frames_[frame + 1].line;
  return FaultSite{file ? *file : std::string(), line};
}

void Interp::unhandled_py(const ErrVal& e) { fault("unhandled python error: " + e.msg); }

// ---- origins and library struct types ----

std::string Interp::origin() const {
  if (!file_) return "line " + std::to_string(line_);
  return *file_ + ":" + std::to_string(line_);
}

ErrVal Interp::stamped(ErrVal e) const {
  if (e.origin.empty()) e.origin = origin();
  return e;
}

const StructType& Interp::struct_type(Sym name, const std::vector<Sym>& fields) {
  for (const StructType& t : lib_structs_)
    if (t.name == name && t.fields == fields) return t;
  return lib_structs_.emplace_back(StructType{name, fields});
}

}  // namespace kelvo
