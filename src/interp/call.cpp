// The frame of the interpreter: construction from a loaded program, the run
// entry, calls by name and by value with their frames, the recursion limit,
// faults, and the error module's constructors with their origins.
#include <cstdio>
#include <string>

#include "base/stack_guard.h"
#include "base/stdout.h"
#include "base/symbols.h"
#include "base/text.h"
#include "interp/interp.h"
#include "runtime/messages.h"
#include "load/std_structs.h"
#include "runtime/blocking.h"

namespace kelvo {

namespace {

constexpr size_t kMaxCalls = 1000;
// How a recursion-limit trace is cut: the outermost and innermost calls.
constexpr size_t kTraceHead = 5;
constexpr size_t kTraceTail = 25;

void fill(Name& n) {
  if (n.sym == kNoSym) n.sym = intern(n.text);
}

void fill(TypeExpr& t);
void fill(Expr& e);
void fill(Block& b);

void fill(TypeExpr& t) {
  fill(t.name);
  if (t.elem) fill(*t.elem);
  if (t.value) fill(*t.value);
  for (auto& p : t.params) fill(p);
  for (auto& r : t.results) fill(r);
}

void fill(std::vector<Param>& ps) {
  for (auto& p : ps) {
    fill(p.name);
    if (p.ty) fill(*p.ty);
  }
}

void fill(ExprPtr& e) {
  if (e) fill(*e);
}

void fill(std::vector<ExprPtr>& es) {
  for (auto& e : es) fill(e);
}

void fill(std::vector<NamedArg>& named) {
  for (auto& [n, e] : named) {
    fill(n);
    fill(e);
  }
}

void fill(Expr& e) {
  std::visit(
      [](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, node::Ident>) {
          fill(n.name);
        } else if constexpr (std::is_same_v<T, node::List>) {
          fill(n.items);
        } else if constexpr (std::is_same_v<T, node::TypedList>) {
          fill(*n.elem);
          fill(n.items);
        } else if constexpr (std::is_same_v<T, node::MapLit>) {
          fill(*n.key);
          fill(*n.value);
          for (auto& [k, v] : n.entries) {
            fill(k);
            fill(v);
          }
        } else if constexpr (std::is_same_v<T, node::StructLit>) {
          fill(n.name);
          for (auto& [f, v] : n.fields) {
            fill(f);
            fill(v);
          }
        } else if constexpr (std::is_same_v<T, node::Unary>) {
          fill(n.operand);
        } else if constexpr (std::is_same_v<T, node::Binary>) {
          fill(n.left);
          fill(n.right);
        } else if constexpr (std::is_same_v<T, node::Call>) {
          fill(n.callee);
          fill(n.args);
          fill(n.named);
        } else if constexpr (std::is_same_v<T, node::MethodCall>) {
          fill(n.recv);
          fill(n.method);
          fill(n.args);
          fill(n.named);
        } else if constexpr (std::is_same_v<T, node::Field>) {
          fill(n.recv);
          fill(n.name);
        } else if constexpr (std::is_same_v<T, node::Index>) {
          fill(n.base);
          fill(n.index);
        } else if constexpr (std::is_same_v<T, node::Slice>) {
          fill(n.base);
          fill(n.lo);
          fill(n.hi);
        } else if constexpr (std::is_same_v<T, node::Lambda>) {
          fill(n.params);
          if (n.rets)
            for (auto& r : *n.rets) fill(r);
          fill(n.body);
        } else if constexpr (std::is_same_v<T, node::Check>) {
          fill(n.operand);
        } else if constexpr (std::is_same_v<T, node::Convert>) {
          fill(*n.target);
          fill(n.arg);
        }
      },
      e.node);
}

void fill(Block& b) {
  for (Stmt& s : b) {
    std::visit(
        [](auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, node::Define>) {
            for (auto& nm : n.names) fill(nm);
            fill(n.value);
          } else if constexpr (std::is_same_v<T, node::Assign>) {
            fill(n.target);
            fill(n.value);
          } else if constexpr (std::is_same_v<T, node::ExprStmt>) {
            fill(n.expr);
          } else if constexpr (std::is_same_v<T, node::Return>) {
            fill(n.values);
          } else if constexpr (std::is_same_v<T, node::If>) {
            fill(n.cond);
            fill(n.then);
            for (auto& [c, blk] : n.elifs) {
              fill(c);
              fill(blk);
            }
            if (n.els) fill(*n.els);
          } else if constexpr (std::is_same_v<T, node::ForRange>) {
            for (auto& nm : n.names) fill(nm);
            fill(n.iter);
            fill(n.body);
          } else if constexpr (std::is_same_v<T, node::For>) {
            fill(n.cond);
            fill(n.body);
          } else if constexpr (std::is_same_v<T, node::With>) {
            fill(n.expr);
            fill(n.body);
          }
        },
        s.node);
  }
}

template <class T>
void put(std::vector<T>& table, Sym s, T v) {
  if (table.size() <= s) table.resize(s + 1);
  table[s] = v;
}

}  // namespace

// ---- output ----

void Out::push_str(std::string_view s) {
  if (mode_ == Buffer) {
    buf_ += s;
    return;
  }
  write_stdout(s);
}

// ---- construction ----

Interp::Interp(Program& program) {
  for (Decl& d : program.decls) {
    if (auto* f = d.get<FnDecl>()) {
      fill(f->name);
      fill(f->params);
      for (auto& r : f->rets) fill(r);
      fill(f->body);
      put(fns_, f->name.sym, static_cast<const FnDecl*>(f));
    } else if (auto* s = d.get<StructDecl>()) {
      enter_struct(*s);
    } else if (auto* imp = d.get<ImportDecl>()) {
      if (imp->py) {
        py_imports_.push_back(imp->path);
        continue;
      }
      globals_[intern(imp->path)] = Value::module(intern(imp->path));
      for (StructDecl& sd : struct_exprs(imp->path))
        enter_struct(std_structs_.emplace_back(std::move(sd)));
    }
  }
}

void Interp::enter_struct(StructDecl& s) {
  fill(s.name);
  StructInfo& info = struct_store_.emplace_back();
  info.type.name = s.name.sym;
  for (auto& [fname, ty] : s.fields) {
    fill(fname);
    fill(ty);
    info.type.fields.push_back(fname.sym);
    info.field_types.push_back(&ty);
  }
  put(structs_, s.name.sym, static_cast<const StructInfo*>(&info));
}

Interp::~Interp() { pop_bindings(0); }

// ---- run entry ----

std::variant<std::monostate, Fault, ErrVal> Interp::run_named(std::string_view name) {
  try {
    for (const std::string& dotted : py_imports_) {
      std::string first = dotted.substr(0, dotted.find('.'));
      Ev full = py_import(dotted);
      Ev top = full.kind == Ev::PyErr ? std::move(full) : py_import(first);
      if (top.kind == Ev::PyErr) fault("import py " + quote(dotted) + ": " + top.v.err().msg);
      const Sym sym = intern(first);
      Value& bound = globals_[sym];
      bound = std::move(top.v);
      put(py_modules_, sym, static_cast<const Value*>(&bound));
    }
    Args none;
    Value result = call_named(intern(name), none);
    if (result.is(Value::Error)) return result.err();
    return std::monostate{};
  } catch (Fault& f) {
    return std::move(f);
  }
}

// ---- frames ----

// Pairs every `enter` with its `leave`, also when the body faults.
struct FrameGuard {
  explicit FrameGuard(Interp& in) : in(in) {}
  ~FrameGuard() { in.leave(); }
  Interp& in;
};

void Interp::enter(Sym name, const std::vector<TypeExpr>* rets) {
  blocking::tick();
  frames_.push_back(Frame{name, rets, frame_base_, scope_base_, file_, line_});
  frame_base_ = scope_base_ = env_.size();
}

void Interp::leave() {
  const Frame& f = frames_.back();
  pop_bindings(frame_base_);
  frame_base_ = f.frame_base;
  scope_base_ = f.scope_base;
  file_ = f.file;
  line_ = f.line;
  frames_.pop_back();
}

void Interp::pop_bindings(size_t to) {
  while (env_.size() > to) {
    env_.back().cell->release();
    env_.pop_back();
  }
}

void Interp::depth_check() {
  if (stack_nearly_full()) fault(msg::kStackExhausted);
  const size_t d = frames_.size();
  if (d < kMaxCalls) return;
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

// Runs a body directly in the call's scope; its value is what a return
// gives, or unit when the body falls off its end.
Value Interp::run_body(const Block& body) {
  for (const Stmt& s : body) {
    Flow fl = exec_stmt(s);
    if (fl.kind == Flow::Return) return std::move(fl.v);
    if (fl.kind != Flow::Normal) break;
  }
  return Value::unit();
}

Value Interp::call_named(Sym name, Args& args) {
  depth_check();
  const FnDecl* fn = function(name);
  if (!fn) fault("unknown function: " + sym_text(name));
  if (args.size() != fn->params.size()) fault(sym_text(name) + ": wrong argument count");
  enter(name, &fn->rets);
  FrameGuard guard(*this);
  for (size_t i = 0; i < args.size(); ++i)
    env_.push_back(Binding{fn->params[i].name.sym, Cell::make(std::move(args[i]))});
  file_ = fn->file ? &*fn->file : nullptr;
  return run_body(fn->body);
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
  depth_check();
  // Hold the closure for the call: the body may overwrite the variable
  // that was its only other holder.
  Value self = callee;
  const ClosureObj* c = self.closure_obj();
  const node::Lambda& lit = *c->lit;
  if (args.size() != lit.params.size()) fault("function value: wrong argument count");
  static const Sym fn_name = intern("fn");
  static const std::vector<TypeExpr> no_rets;
  enter(fn_name, lit.rets ? &*lit.rets : &no_rets);
  FrameGuard guard(*this);
  for (const auto& [sym, cell] : c->captured) {
    cell->retain();
    env_.push_back(Binding{sym, cell});
  }
  scope_base_ = env_.size();
  for (size_t i = 0; i < args.size(); ++i)
    env_.push_back(Binding{lit.params[i].name.sym, Cell::make(std::move(args[i]))});
  // An error made inside the closure has the origin of the file that
  // defined it, wherever it is called from.
  file_ = c->file;
  if (lit.body.size() == 1) {
    if (const auto* es = lit.body[0].get<node::ExprStmt>()) {
      line_ = lit.body[0].span.line;
      Ev ev = eval(*es->expr);
      if (ev.kind == Ev::PyErr) unhandled_py(ev.v.err());
      return std::move(ev.v);
    }
  }
  return run_body(lit.body);
}

// ---- faults ----

void Interp::fault(std::string msg) {
  Fault f{std::move(msg), {}, {}};
  f.trace.reserve(frames_.size());
  f.sites.reserve(frames_.size());
  for (size_t i = 0; i < frames_.size(); ++i) {
    f.trace.push_back(sym_text(frames_[i].name));
    f.sites.push_back(site_of(i));
  }
  throw f;
}

// A frame records where its caller stood, so a call's own position is in
// the frame above it, or in the interpreter for the innermost call.
FaultSite Interp::site_of(size_t frame) const {
  const bool innermost = frame + 1 == frames_.size();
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
