// Expression evaluation: a direct recursive walk over the tree. A failed
// `check` (Ev::Ret) and a pending Python error (Ev::PyErr) stop the walk of
// every enclosing expression until a consumer takes them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "interp/builtins.h"
#include "interp/interp.h"
#include "base/symbols.h"
#include "base/utf8.h"
#include "runtime/ctx_inner.h"
#include "runtime/equality.h"
#include "runtime/messages.h"

// Evaluates into `var`; a non-value outcome ends the enclosing evaluation.
#define KELVO_EVAL(var, expr) \
  Ev var = eval(expr);        \
  if (var.kind != Ev::Val) return var

// Evaluates positional arguments into `out`; a non-value outcome is
// returned for the caller to pass on.
#define KELVO_EVAL_ARGS(out, list) \
  Args out;                        \
  for (const auto& a_ : list) {    \
    KELVO_EVAL(v_, *a_);           \
    out.push(std::move(v_.v));     \
  }

namespace kelvo {

namespace {

struct Names {
  Sym int_, float_, str_, bool_, error_, py_, ctx_, underscore;
  Names()
      : int_(intern("int")),
        float_(intern("float")),
        str_(intern("str")),
        bool_(intern("bool")),
        error_(intern("error")),
        py_(intern("py")),
        ctx_(intern("Ctx")),
        underscore(intern("_")) {}
};

const Names& names() {
  static const Names n;
  return n;
}

// The module that `import py` bound, when a method call's receiver names
// it in place (no variable, function or the error builtin takes the name):
// the global outlives the call, and the arguments cannot rebind it.
inline const Value* module_in_place(const Interp& in, Sym s) {
  const Value* module = in.py_module(s);
  if (!module || s == names().error_ || in.lookup_cell(s) || in.function(s)) return nullptr;
  return module;
}

std::string bounds_msg(int64_t i, size_t len) {
  return "index out of bounds: " + std::to_string(i) + " of " + std::to_string(len);
}

// The free-variable collector of function literals: names a body uses but
// does not bind itself, in first-use order.
class Fv {
 public:
  explicit Fv(const std::vector<Param>& params) {
    bound_.emplace_back();
    for (const Param& p : params) bound_.back().push_back(p.name.sym);
  }
  std::vector<Sym> take() { return std::move(free_); }

  void stmts(const Block& b) {
    for (const Stmt& s : b) stmt(s);
  }

  void block(const Block& b) {
    bound_.emplace_back();
    stmts(b);
    bound_.pop_back();
  }

  void expr(const ExprPtr& e) {
    if (e) expr(*e);
  }

  void expr(const Expr& e) {
    std::visit(
        [this](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, node::Ident>) {
            use(n.name.sym);
          } else if constexpr (std::is_same_v<T, node::List> ||
                               std::is_same_v<T, node::TypedList>) {
            for (const auto& x : n.items) expr(x);
          } else if constexpr (std::is_same_v<T, node::MapLit>) {
            for (const auto& [k, v] : n.entries) {
              expr(k);
              expr(v);
            }
          } else if constexpr (std::is_same_v<T, node::StructLit>) {
            for (const auto& [f, v] : n.fields) expr(v);
          } else if constexpr (std::is_same_v<T, node::Unary>) {
            expr(n.operand);
          } else if constexpr (std::is_same_v<T, node::Binary>) {
            expr(n.left);
            expr(n.right);
          } else if constexpr (std::is_same_v<T, node::Call>) {
            expr(n.callee);
            for (const auto& x : n.args) expr(x);
            for (const auto& [nm, x] : n.named) expr(x);
          } else if constexpr (std::is_same_v<T, node::MethodCall>) {
            expr(n.recv);
            for (const auto& x : n.args) expr(x);
            for (const auto& [nm, x] : n.named) expr(x);
          } else if constexpr (std::is_same_v<T, node::Field>) {
            expr(n.recv);
          } else if constexpr (std::is_same_v<T, node::Index>) {
            expr(n.base);
            expr(n.index);
          } else if constexpr (std::is_same_v<T, node::Slice>) {
            expr(n.base);
            expr(n.lo);
            expr(n.hi);
          } else if constexpr (std::is_same_v<T, node::Lambda>) {
            bound_.emplace_back();
            for (const Param& p : n.params) bound_.back().push_back(p.name.sym);
            stmts(n.body);
            bound_.pop_back();
          } else if constexpr (std::is_same_v<T, node::Check>) {
            expr(n.operand);
          } else if constexpr (std::is_same_v<T, node::Convert>) {
            expr(n.arg);
          }
        },
        e.node);
  }

  void stmt(const Stmt& s) {
    std::visit(
        [this](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, node::Define>) {
            expr(n.value);
            for (const Name& nm : n.names) bound_.back().push_back(nm.sym);
          } else if constexpr (std::is_same_v<T, node::Assign>) {
            expr(n.target);
            expr(n.value);
          } else if constexpr (std::is_same_v<T, node::ExprStmt>) {
            expr(n.expr);
          } else if constexpr (std::is_same_v<T, node::Return>) {
            for (const auto& x : n.values) expr(x);
          } else if constexpr (std::is_same_v<T, node::If>) {
            expr(n.cond);
            block(n.then);
            for (const auto& [c, b] : n.elifs) {
              expr(c);
              block(b);
            }
            if (n.els) block(*n.els);
          } else if constexpr (std::is_same_v<T, node::ForRange>) {
            expr(n.iter);
            bound_.emplace_back();
            for (const Name& nm : n.names) bound_.back().push_back(nm.sym);
            stmts(n.body);
            bound_.pop_back();
          } else if constexpr (std::is_same_v<T, node::For>) {
            expr(n.cond);
            block(n.body);
          } else if constexpr (std::is_same_v<T, node::With>) {
            expr(n.expr);
            block(n.body);
          }
        },
        s.node);
  }

 private:
  void use(Sym s) {
    if (s == names().underscore) return;
    for (const auto& set : bound_)
      for (Sym b : set)
        if (b == s) return;
    for (Sym f : free_)
      if (f == s) return;
    free_.push_back(s);
  }

  std::vector<std::vector<Sym>> bound_;
  std::vector<Sym> free_;
};

}  // namespace

// The dispatcher stays small (a small stack frame for every level of the
// recursion); each kind with more to do has its own function.
Ev Interp::eval(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Int:
      return Ev::val(Value::integer(e.as<node::Int>().value));
    case ExprKind::Float:
      return Ev::val(Value::flt(e.as<node::Float>().value));
    case ExprKind::Str:
      return eval_str(e.as<node::Str>());
    case ExprKind::Bool:
      return Ev::val(Value::boolean(e.as<node::Bool>().value));
    case ExprKind::None:
      return Ev::val(Value::none());
    case ExprKind::Ident: {
      const auto& id = e.as<node::Ident>();
      if (Cell* c = lookup_cell(id.name.sym)) return Ev::val(c->v);
      return eval_ident(e, id);
    }
    case ExprKind::List:
      return eval_list(e.as<node::List>().items);
    case ExprKind::TypedList:
      return eval_list(e.as<node::TypedList>().items);
    case ExprKind::MapLit:
      return eval_map(e.as<node::MapLit>());
    case ExprKind::StructLit:
      return eval_struct(e.as<node::StructLit>());
    case ExprKind::Unary:
      return eval_unary(e.as<node::Unary>());
    case ExprKind::Binary:
      return eval_binary(e.as<node::Binary>());
    case ExprKind::Call:
      return eval_call(e.as<node::Call>());
    case ExprKind::MethodCall: {
      Ev r = eval_method(e.as<node::MethodCall>());
      // An empty list sums to the int 0 whatever its element type; the
      // checker knows when the sum is a float (the run time cannot tell
      // from an empty list).
      if (e.ty == StaticTy::Float && r.kind == Ev::Val && r.v.is(Value::Int) && r.v.as_int() == 0)
        r.v = Value::flt(0.0);
      return r;
    }
    case ExprKind::Field:
      return eval_field(e.as<node::Field>());
    case ExprKind::Index:
      return eval_index(e.as<node::Index>());
    case ExprKind::Slice:
      return eval_slice(e.as<node::Slice>());
    case ExprKind::Lambda:
      return eval_lambda(e.as<node::Lambda>());
    case ExprKind::Check:
      return eval_check(e.as<node::Check>());
    case ExprKind::Convert:
      return eval_convert(e.as<node::Convert>());
  }
  fault("internal: unknown expression");
}

Ev Interp::eval_str(const node::Str& s) {
  auto it = str_lits_.find(&s);
  if (it == str_lits_.end()) it = str_lits_.emplace(&s, Value::str(s.value)).first;
  return Ev::val(it->second);
}

Ev Interp::eval_list(const std::vector<ExprPtr>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& x : items) {
    KELVO_EVAL(v, *x);
    out.push_back(std::move(v.v));
  }
  return Ev::val(Value::list(std::move(out)));
}

Ev Interp::eval_map(const node::MapLit& lit) {
  ValueMap m;
  for (const auto& [k, x] : lit.entries) {
    KELVO_EVAL(kv, *k);
    auto key = MapKey::from_value(kv.v);
    if (!key) fault(msg::kBadMapKey);
    KELVO_EVAL(v, *x);
    m.insert_or_assign(std::move(*key), std::move(v.v));
  }
  return Ev::val(Value::map(std::move(m)));
}

Ev Interp::eval_unary(const node::Unary& u) {
  KELVO_EVAL(v, *u.operand);
  if (u.neg) {
    if (v.v.is(Value::Int)) {
      if (v.v.as_int() == std::numeric_limits<int64_t>::min()) fault(msg::kIntegerOverflow);
      return Ev::val(Value::integer(-v.v.as_int()));
    }
    if (v.v.is(Value::Float)) return Ev::val(Value::flt(-v.v.as_float()));
  } else if (v.v.is(Value::Bool)) {
    return Ev::val(Value::boolean(!v.v.as_bool()));
  }
  fault("bad operand");
}

namespace {

// Integer arithmetic and order without faults; nothing when the operation
// faults (overflow, division by zero) or is division, which `binop` does.
// Float arithmetic without the general operator path; the comparisons and
// the faults are left to binop.
inline std::optional<Value> float_op(BinOp op, double x, double y) {
  switch (op) {
    case BinOp::Add:
      return Value::flt(x + y);
    case BinOp::Sub:
      return Value::flt(x - y);
    case BinOp::Mul:
      return Value::flt(x * y);
    case BinOp::Div:
      return Value::flt(x / y);
    default:
      return std::nullopt;
  }
}

inline std::optional<Value> int_op(BinOp op, int64_t x, int64_t y) {
  int64_t out;
  switch (op) {
    case BinOp::Add:
      if (__builtin_add_overflow(x, y, &out)) return std::nullopt;
      return Value::integer(out);
    case BinOp::Sub:
      if (__builtin_sub_overflow(x, y, &out)) return std::nullopt;
      return Value::integer(out);
    case BinOp::Mul:
      if (__builtin_mul_overflow(x, y, &out)) return std::nullopt;
      return Value::integer(out);
    case BinOp::Rem:
      if (y == 0 || y == -1) return std::nullopt;
      return Value::integer(x % y);
    case BinOp::Lt:
      return Value::boolean(x < y);
    case BinOp::Le:
      return Value::boolean(x <= y);
    case BinOp::Gt:
      return Value::boolean(x > y);
    case BinOp::Ge:
      return Value::boolean(x >= y);
    case BinOp::Eq:
      return Value::boolean(x == y);
    case BinOp::Ne:
      return Value::boolean(x != y);
    default:
      return std::nullopt;
  }
}

}  // namespace

// An int variable or int literal read in place: reading has no effects,
// so it saves a trip through `eval` and its result.
bool Interp::int_leaf(const Expr& e, int64_t& out) const {
  if (const auto* id = e.get<node::Ident>()) {
    const Cell* c = lookup_cell(id->name.sym);
    if (!c || !c->v.is(Value::Int)) return false;
    out = c->v.as_int();
    return true;
  }
  if (const auto* i = e.get<node::Int>()) {
    out = i->value;
    return true;
  }
  return false;
}

Ev Interp::eval_binary(const node::Binary& b) {
  if (b.op == BinOp::And || b.op == BinOp::Or) {
    KELVO_EVAL(l, *b.left);
    const bool lt = l.v.is_true();
    if (b.op == BinOp::And ? !lt : lt) return Ev::val(Value::boolean(lt));
    KELVO_EVAL(r, *b.right);
    return Ev::val(Value::boolean(r.v.is_true()));
  }
  // The left operand is evaluated before the right one is read: the left
  // side may run code that assigns to the right side's variable.
  int64_t x, y;
  Ev l;
  if (int_leaf(*b.left, x)) {
    l.v = Value::integer(x);
  } else {
    l = eval(*b.left);
    if (l.kind != Ev::Val) return l;
  }
  if (l.v.is(Value::Int) && int_leaf(*b.right, y)) {
    if (auto v = int_op(b.op, l.v.as_int(), y)) return Ev::val(std::move(*v));
    return Ev::val(binop(b.op, l.v, Value::integer(y)));
  }
  KELVO_EVAL(r, *b.right);
  if (l.v.is(Value::Int) && r.v.is(Value::Int)) {
    if (auto v = int_op(b.op, l.v.as_int(), r.v.as_int())) return Ev::val(std::move(*v));
    return Ev::val(binop(b.op, l.v, r.v));  // the faults, and division
  }
  if (l.v.is(Value::Float) && r.v.is(Value::Float))
    if (auto v = float_op(b.op, l.v.as_float(), r.v.as_float())) return Ev::val(std::move(*v));
  if (l.v.is(Value::Py) || r.v.is(Value::Py)) {
    Ev out = py_binop(b.op, l.v, r.v);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  return Ev::val(binop(b.op, l.v, r.v));
}

Ev Interp::eval_field(const node::Field& f) {
  KELVO_EVAL(r, *f.recv);
  if (r.v.is(Value::Py)) {
    Ev out = py_attr(r.v, f.name.sym);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  return Ev::val(field(r.v, f.name.sym));
}

Ev Interp::eval_index(const node::Index& x) {
  KELVO_EVAL(c, *x.base);
  KELVO_EVAL(k, *x.index);
  if (c.v.is(Value::Py)) {
    Ev out = py_index(c.v, k.v);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  return Ev::val(index(c.v, k.v));
}

Ev Interp::eval_slice(const node::Slice& s) {
  KELVO_EVAL(c, *s.base);
  KELVO_EVAL(lo, *s.lo);
  KELVO_EVAL(hi, *s.hi);
  return Ev::val(slice(c.v, lo.v, hi.v));
}

Ev Interp::eval_convert(const node::Convert& c, Value* err) {
  Ev v;
  const auto* m = c.arg->get<node::MethodCall>();
  if (m && !m->named.empty()) m = nullptr;
  const auto* recv = m ? m->recv->get<node::Ident>() : nullptr;
  if (const Value* module = recv ? module_in_place(*this, recv->name.sym) : nullptr) {
    // The usual shape, a function of a Python module converted: straight
    // to the bridge.
    KELVO_EVAL_ARGS(args, m->args);
    if (auto pair = py_method_convert(*module, m->method.sym, args, *c.target, err))
      return Ev::val(std::move(*pair));
    v = py_method(*module, m->method.sym, args);
    if (v.kind == Ev::PyErr) v.v = Value::error(stamped(v.v.err()));
  } else if (m) {
    bool converted = false;
    v = eval_method(*m, c.target.get(), &converted, err);
    if (converted) return v;
  } else {
    v = eval(*c.arg);
  }
  if (v.kind == Ev::Ret) return v;
  if (v.kind == Ev::PyErr) {
    if (err) {
      *err = std::move(v.v);
      return Ev::val(zero(*c.target));
    }
    return Ev::val(Value::tuple({zero(*c.target), std::move(v.v)}));
  }
  if (err && v.v.is(Value::Py) &&
      (c.target->kind == TypeKind::Named || c.target->kind == TypeKind::List))
    return Ev::val(py_extract(*c.target, v.v, err));
  Value out = convert(*c.target, std::move(v.v));
  if (err && out.is(Value::Tuple) && out.tuple_obj()->rc == 1) {
    // A fresh pair: nobody else sees it, so its values move out.
    auto& items = out.tuple_obj()->items;
    *err = std::move(items[1]);
    return Ev::val(std::move(items[0]));
  }
  return Ev::val(std::move(out));
}

Ev Interp::eval_ident(const Expr& e, const node::Ident& n) {
  if (Cell* c = lookup_cell(n.name.sym)) return Ev::val(c->v);
  if (function(n.name.sym)) return Ev::val(Value::func_named(n.name.sym));
  auto g = globals_.find(n.name.sym);
  if (g != globals_.end()) return Ev::val(g->second);
  fault("undefined: " + n.name.text);
}

Ev Interp::eval_struct(const node::StructLit& s) {
  const StructInfo* info = struct_info(s.name.sym);
  if (!info) fault("unknown struct: " + s.name.text);
  std::vector<Value> given(info->type.fields.size());
  std::vector<bool> set(info->type.fields.size());
  for (const auto& [name, x] : s.fields) {
    KELVO_EVAL(v, *x);
    int i = info->type.field_index(name.sym);
    if (i < 0) continue;
    given[static_cast<size_t>(i)] = std::move(v.v);
    set[static_cast<size_t>(i)] = true;
  }
  for (size_t i = 0; i < set.size(); ++i)
    if (!set[i]) fault("missing field: " + sym_text(info->type.fields[i]));
  return Ev::val(make_struct(*info, std::move(given)));
}

Value Interp::make_struct(const StructInfo& info, std::vector<Value> fields) {
  return Value::adopt(Value::Struct, new StructObj(&info.type, std::move(fields)));
}

Ev Interp::eval_call(const node::Call& c) {
  if (const auto* id = c.callee->get<node::Ident>()) {
    const Sym s = id->name.sym;
    if (!lookup_cell(s)) {
      if (function(s)) {
        KELVO_EVAL_ARGS(args, c.args);
        if (!c.named.empty()) fault(msg::kNamedArgsForPython);
        return Ev::val(call_named(s, args));
      }
      // A name that `import py` bound is a Python call, not a builtin.
      if (!py_global(s)) {
        KELVO_EVAL_ARGS(args, c.args);
        return Ev::val(builtin_call(s, args));
      }
    }
  }
  KELVO_EVAL(callee, *c.callee);
  KELVO_EVAL_ARGS(args, c.args);
  if (callee.v.is(Value::Py)) {
    std::vector<std::pair<Sym, Value>> named;
    for (const auto& [n, x] : c.named) {
      KELVO_EVAL(v, *x);
      named.emplace_back(n.sym, std::move(v.v));
    }
    Ev out = py_call(callee.v, args, named);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  if (!c.named.empty()) fault(msg::kNamedArgsForPython);
  return Ev::val(call_value(callee.v, args));
}

Ev Interp::eval_method(const node::MethodCall& c, const TypeExpr* convert_to, bool* converted,
                       Value* err) {
  if (const auto* id = c.recv->get<node::Ident>()) {
    const Sym s = id->name.sym;
    if (s == names().error_ && !lookup_cell(s)) {
      KELVO_EVAL_ARGS(args, c.args);
      static const MemberIndex error_index(error_library());
      const LibMember* m = error_index.find(c.method.sym);
      if (!m) fault("error has no member " + sym_text(c.method.sym));
      return Ev::val(m->impl(*this, Value::unit(), args));
    }
    if (const Value* module = module_in_place(*this, s)) {
      KELVO_EVAL_ARGS(args, c.args);
      return eval_py_method(*module, c, args, convert_to, converted, err);
    }
  }
  KELVO_EVAL(recv, *c.recv);
  KELVO_EVAL_ARGS(args, c.args);
  if (recv.v.is(Value::Py)) return eval_py_method(recv.v, c, args, convert_to, converted, err);
  if (!c.named.empty()) fault(msg::kNamedArgsForPython);
  return Ev::val(method_call(recv.v, c.method.sym, args));
}

Ev Interp::eval_py_method(const Value& recv, const node::MethodCall& c, Args& args,
                          const TypeExpr* convert_to, bool* converted, Value* err) {
  if (c.named.empty()) {
    // Converting the result straight away: one bridge operation for both.
    if (convert_to) {
      if (auto pair = py_method_convert(recv, c.method.sym, args, *convert_to, err)) {
        *converted = true;
        return Ev::val(std::move(*pair));
      }
    }
    Ev out = py_method(recv, c.method.sym, args);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  Ev attr = py_attr(recv, c.method.sym);
  if (attr.kind == Ev::PyErr) {
    attr.v = Value::error(stamped(attr.v.err()));
    return attr;
  }
  std::vector<std::pair<Sym, Value>> named;
  for (const auto& [n, x] : c.named) {
    KELVO_EVAL(v, *x);
    named.emplace_back(n.sym, std::move(v.v));
  }
  Ev out = py_call(attr.v, args, named);
  if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
  return out;
}

const std::vector<Sym>& Interp::free_vars(const node::Lambda& l) {
  auto it = fv_cache_.find(&l);
  if (it != fv_cache_.end()) return it->second;
  Fv fv(l.params);
  fv.stmts(l.body);
  return fv_cache_.emplace(&l, fv.take()).first->second;
}

Ev Interp::eval_lambda(const node::Lambda& l) {
  auto* c = new ClosureObj(&l, file_);
  Value v = Value::adopt(Value::Func, c, Value::Closure);
  for (Sym s : free_vars(l)) {
    if (Cell* cell = lookup_cell(s)) {
      cell->retain();
      c->captured.emplace_back(s, cell);
    }
  }
  return Ev::val(std::move(v));
}

Ev Interp::eval_check(const node::Check& c) {
  Ev ev;
  Value pair_err = Value::unit();
  if (const auto* conv = c.operand->get<node::Convert>())
    ev = eval_convert(*conv, &pair_err);
  else
    ev = eval(*c.operand);
  if (ev.kind == Ev::Ret) return ev;
  std::vector<Value> slots;
  if (!pair_err.is(Value::Unit)) {
    // A conversion's pair, handed over taken apart.
    if (!pair_err.is(Value::Error)) return ev;
    slots = {std::move(ev.v), std::move(pair_err)};
  } else if (ev.kind == Ev::PyErr) {
    slots = {Value::none(), std::move(ev.v)};
  } else if (ev.v.is(Value::None) || ev.v.is(Value::Error)) {
    slots = {std::move(ev.v)};
  } else if (ev.v.is(Value::Tuple) && ev.v.tuple_obj()->rc == 1) {
    slots = std::move(ev.v.tuple_obj()->items);  // nobody else sees the tuple
  } else if (ev.v.is(Value::Tuple)) {
    slots = ev.v.elems();
  } else {
    slots = {std::move(ev.v), Value::none()};
  }
  Value err = std::move(slots.back());
  slots.pop_back();
  if (!err.is(Value::Error)) {
    if (slots.empty()) return Ev::val(Value::unit());
    if (slots.size() == 1) return Ev::val(std::move(slots[0]));
    return Ev::val(Value::tuple(std::move(slots)));
  }
  std::vector<Value> ret;
  if (!frames_.empty()) {
    const auto& rets = *frames_.back().rets;
    for (size_t i = 0; i + 1 < rets.size(); ++i) ret.push_back(zero(rets[i]));
  }
  ret.push_back(std::move(err));
  if (ret.size() == 1) return Ev{Ev::Ret, std::move(ret[0])};
  return Ev{Ev::Ret, Value::tuple(std::move(ret))};
}

// ---- operators and access ----

Value Interp::binop(BinOp op, const Value& a, const Value& b) {
  if (a.is(Value::Int) && b.is(Value::Int)) {
    const int64_t x = a.as_int(), y = b.as_int();
    int64_t r;
    switch (op) {
      case BinOp::Add:
        if (__builtin_add_overflow(x, y, &r)) fault(msg::kIntegerOverflow);
        return Value::integer(r);
      case BinOp::Sub:
        if (__builtin_sub_overflow(x, y, &r)) fault(msg::kIntegerOverflow);
        return Value::integer(r);
      case BinOp::Mul:
        if (__builtin_mul_overflow(x, y, &r)) fault(msg::kIntegerOverflow);
        return Value::integer(r);
      case BinOp::Div:
      case BinOp::Rem:
        if (y == 0) fault("division by zero");
        if (y == -1 && x == std::numeric_limits<int64_t>::min()) fault(msg::kIntegerOverflow);
        return Value::integer(op == BinOp::Div ? x / y : x % y);
      case BinOp::Eq:
        return Value::boolean(x == y);
      case BinOp::Ne:
        return Value::boolean(x != y);
      case BinOp::Lt:
        return Value::boolean(x < y);
      case BinOp::Le:
        return Value::boolean(x <= y);
      case BinOp::Gt:
        return Value::boolean(x > y);
      case BinOp::Ge:
        return Value::boolean(x >= y);
      default:
        fault(msg::kBadOperands);
    }
  }
  if (op == BinOp::Eq || op == BinOp::Ne) {
    Eq r = eq_value(a, b, 0);
    if (r == Eq::TooDeep) fault(msg::kTooDeepOrCyclic);
    return Value::boolean((r == Eq::True) == (op == BinOp::Eq));
  }
  if (a.is(Value::Float) && b.is(Value::Float)) {
    const double x = a.as_float(), y = b.as_float();
    switch (op) {
      case BinOp::Add:
        return Value::flt(x + y);
      case BinOp::Sub:
        return Value::flt(x - y);
      case BinOp::Mul:
        return Value::flt(x * y);
      case BinOp::Div:
        return Value::flt(x / y);
      case BinOp::Lt:
        return Value::boolean(x < y);
      case BinOp::Le:
        return Value::boolean(x <= y);
      case BinOp::Gt:
        return Value::boolean(x > y);
      case BinOp::Ge:
        return Value::boolean(x >= y);
      default:
        fault(msg::kBadOperands);
    }
  }
  if (a.is(Value::Str) && b.is(Value::Str)) {
    const std::string& x = a.text();
    const std::string& y = b.text();
    switch (op) {
      case BinOp::Add:
        if (x.size() + y.size() > kMaxStrBytes) fault(msg::kStrTooLarge);
        return Value::concat(a, b);
      case BinOp::Lt:
        return Value::boolean(x < y);
      case BinOp::Le:
        return Value::boolean(x <= y);
      case BinOp::Gt:
        return Value::boolean(x > y);
      case BinOp::Ge:
        return Value::boolean(x >= y);
      default:
        fault(msg::kBadOperands);
    }
  }
  if (op == BinOp::Add && a.is(Value::List) && b.is(Value::List)) {
    std::vector<Value> out;
    out.reserve(a.items().size() + b.items().size());
    out.insert(out.end(), a.items().begin(), a.items().end());
    out.insert(out.end(), b.items().begin(), b.items().end());
    return Value::list(std::move(out));
  }
  fault(msg::kBadOperands);
}

Value Interp::field(const Value& v, Sym name) {
  switch (v.tag()) {
    case Value::Struct: {
      const StructObj* s = v.struct_obj();
      int i = s->type->field_index(name);
      if (i < 0) fault(sym_text(s->type->name) + " has no field " + sym_text(name));
      return s->fields[static_cast<size_t>(i)];
    }
    case Value::Error: {
      const ErrVal& e = v.err();
      const std::string& n = sym_text(name);
      if (n == "msg") return Value::str(e.msg);
      if (n == "origin") return Value::str(e.origin);
      if (n == "pytype") return Value::str(e.pytype);
      if (n == "traceback") return Value::str(e.traceback);
      if (n == "cause") return e.cause ? Value::error(*e.cause) : Value::none();
      fault("error has no field " + n);
    }
    case Value::Module:
      return module_constant(v.as_sym(), name);
    default:
      fault("no field " + sym_text(name));
  }
}

Value Interp::index(const Value& c, const Value& key) {
  if (c.is(Value::List) && key.is(Value::Int)) {
    const auto& items = c.items();
    const int64_t i = key.as_int();
    if (i < 0 || static_cast<uint64_t>(i) >= items.size()) fault(bounds_msg(i, items.size()));
    return items[static_cast<size_t>(i)];
  }
  if (c.is(Value::Map)) {
    auto k = MapKey::from_value(key);
    if (!k) fault(msg::kBadMapKey);
    const auto& m = c.map_obj()->map;
    auto it = m.find(*k);
    return it == m.end() ? Value::none() : it->second;
  }
  if (c.is(Value::Str) && key.is(Value::Int)) {
    const StrObj* s = c.str_obj();
    const int64_t i = key.as_int();
    if (i < 0 || static_cast<uint64_t>(i) >= s->cps) fault(bounds_msg(i, s->cps));
    if (s->ascii) return Value::ascii_char(s->s[static_cast<size_t>(i)]);
    size_t at = s->byte_offset(static_cast<size_t>(i));
    size_t end = at;
    utf8::decode(s->s, end);
    return Value::str(s->s.substr(at, end - at));
  }
  fault(msg::kCannotIndex);
}

Value Interp::slice(const Value& c, const Value& lo, const Value& hi) {
  if (!lo.is(Value::Int) || !hi.is(Value::Int)) fault("slice bounds must be int");
  const int64_t l = lo.as_int(), h = hi.as_int();
  size_t len;
  if (c.is(Value::Str))
    len = c.str_obj()->cps;
  else if (c.is(Value::List))
    len = c.items().size();
  else
    fault("cannot slice this value");
  if (l < 0 || l > h || static_cast<uint64_t>(h) > len)
    fault("slice out of bounds: " + std::to_string(l) + ":" + std::to_string(h) + " of " +
          std::to_string(len));
  const auto from = static_cast<size_t>(l), to = static_cast<size_t>(h);
  if (c.is(Value::List))
    return Value::list(std::vector<Value>(c.items().begin() + static_cast<ptrdiff_t>(from),
                                          c.items().begin() + static_cast<ptrdiff_t>(to)));
  const StrObj* s = c.str_obj();
  if (s->ascii) return Value::str(s->s.substr(from, to - from));
  const size_t a = s->byte_offset(from);
  const size_t b = s->byte_offset(to);
  return Value::str(s->s.substr(a, b - a));
}

Value Interp::zero(const TypeExpr& t) {
  std::vector<Sym> building;
  return zero(t, building);
}

Value Interp::zero(const TypeExpr& t, std::vector<Sym>& building) {
  switch (t.kind) {
    case TypeKind::List:
      return Value::list({});
    case TypeKind::Map:
      return Value::map({});
    case TypeKind::Option:
      return Value::none();
    case TypeKind::Fn:
      return Value::func_zero();
    case TypeKind::Named:
      break;
  }
  const Names& n = names();
  const Sym s = t.name.sym;
  if (s == n.int_) return Value::integer(0);
  if (s == n.float_) return Value::flt(0.0);
  if (s == n.str_) return Value::str(std::string());
  if (s == n.bool_) return Value::boolean(false);
  if (s == n.error_) return Value::none();
  if (s == n.py_) return py_none();
  if (const StructInfo* info = struct_info(s)) {
    // Each struct type is on the list at most once, which also bounds the
    // native recursion by the number of struct types nested in one another.
    if (std::find(building.begin(), building.end(), s) != building.end())
      fault("no zero value for recursive type " + t.name.text);
    if (building.size() >= static_cast<size_t>(kMaxDepth)) fault("zero value nested too deeply");
    building.push_back(s);
    std::vector<Value> fields;
    fields.reserve(info->field_types.size());
    for (const TypeExpr* ft : info->field_types) fields.push_back(zero(*ft, building));
    building.pop_back();
    return make_struct(*info, std::move(fields));
  }
  // A handle that never ends: a zero Ctx is usable like the background one.
  if (s == n.ctx_) return CtxInner::make(nullptr, std::nullopt);
  fault("internal: no zero value for unknown type " + t.name.text);
}

}  // namespace kelvo
