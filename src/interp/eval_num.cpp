// Unboxed evaluation of numbers and conditions. Where the checker vouched
// for int or float operands, the resolver planned the operator (NumPlan),
// and these entry points compute straight on int64_t, double and bool:
// arithmetic trees, comparisons and conditions make no values at all.
//
// The plan is a promise the run time does not rely on: every operand's
// kind is still looked at, and when one turns out otherwise (or a failed
// `check` or a Python error stops the evaluation) its whole outcome goes
// to `spill_` and the caller goes on generically from there, so the result
// and every fault are those of the generic path. Evaluation order is kept:
// the left operand is done before the right one starts.
#include <limits>

#include "base/messages.h"
#include "interp/interp.h"

namespace kelvo {

namespace {

bool is_arith(BinOp op) { return op <= BinOp::Rem; }

// False when the operation faults (overflow, division by zero).
[[gnu::always_inline]] inline bool int_arith(BinOp op, int64_t x, int64_t y, int64_t& r) {
  switch (op) {
    case BinOp::Add:
      return !__builtin_add_overflow(x, y, &r);
    case BinOp::Sub:
      return !__builtin_sub_overflow(x, y, &r);
    case BinOp::Mul:
      return !__builtin_mul_overflow(x, y, &r);
    case BinOp::Div:
      if (y == 0 || (y == -1 && x == std::numeric_limits<int64_t>::min())) return false;
      r = x / y;
      return true;
    default:
      if (y == 0 || (y == -1 && x == std::numeric_limits<int64_t>::min())) return false;
      r = x % y;
      return true;
  }
}

[[gnu::always_inline]] inline double float_arith(BinOp op, double x, double y) {
  switch (op) {
    case BinOp::Add:
      return x + y;
    case BinOp::Sub:
      return x - y;
    case BinOp::Mul:
      return x * y;
    default:
      return x / y;
  }
}

template <class N>
[[gnu::always_inline]] inline bool order(BinOp op, N x, N y) {
  switch (op) {
    case BinOp::Eq:
      return x == y;
    case BinOp::Ne:
      return x != y;
    case BinOp::Lt:
      return x < y;
    case BinOp::Le:
      return x <= y;
    case BinOp::Gt:
      return x > y;
    default:
      return x >= y;
  }
}

}  // namespace

// An operand of an unboxed operator: a leaf read right here, an operator
// of the same plan without going through the dispatch, else `int_of`.
[[gnu::always_inline]] inline bool Interp::int_operand(const Expr& e, Leaf k, int64_t& out) {
  if (k > Leaf::None && int_leaf(e, k, out)) return true;
  if (const auto* b = e.get<node::Binary>(); b && b->plan == NumPlan::Int && is_arith(b->op))
    return int_binary(*b, out);
  return int_of(e, out);
}

[[gnu::always_inline]] inline bool Interp::float_operand(const Expr& e, Leaf k, double& out) {
  if (k == Leaf::Local && float_leaf(e, out)) return true;
  if (const auto* b = e.get<node::Binary>(); b && b->plan == NumPlan::Float && is_arith(b->op))
    return float_binary(*b, out);
  return float_of(e, out);
}

bool Interp::int_of(const Expr& e, int64_t& out) {
  switch (e.kind()) {
    case ExprKind::Int:
      out = e.as<node::Int>().value;
      return true;
    case ExprKind::Ident:
      if (const Value* v = var_value(e.as<node::Ident>().res); v && v->is(Value::Int)) {
        out = v->as_int();
        return true;
      }
      break;
    case ExprKind::Binary: {
      const auto& b = e.as<node::Binary>();
      if (b.plan == NumPlan::Int && is_arith(b.op)) return int_binary(b, out);
      break;
    }
    case ExprKind::Unary: {
      const auto& u = e.as<node::Unary>();
      if (u.plan == NumPlan::Int) return int_neg(u, out);
      break;
    }
    case ExprKind::Field:
    case ExprKind::Index:
      if (const Value* v = peek(e); v && v->is(Value::Int)) {
        out = v->as_int();
        return true;
      }
      break;
    case ExprKind::Call: {
      const auto& c = e.as<node::Call>();
      if (c.shape == CallShape::Len && len_in_place(c, out)) return true;
      break;
    }
    default:
      break;
  }
  return generic_int(e, out);
}

bool Interp::float_of(const Expr& e, double& out) {
  switch (e.kind()) {
    case ExprKind::Float:
      out = e.as<node::Float>().value;
      return true;
    case ExprKind::Ident:
      if (const Value* v = var_value(e.as<node::Ident>().res); v && v->is(Value::Float)) {
        out = v->as_float();
        return true;
      }
      break;
    case ExprKind::Binary: {
      const auto& b = e.as<node::Binary>();
      if (b.plan == NumPlan::Float && is_arith(b.op)) return float_binary(b, out);
      break;
    }
    case ExprKind::Unary: {
      const auto& u = e.as<node::Unary>();
      if (u.plan != NumPlan::Float) break;
      if (!float_of(*u.operand, out)) {
        if (spill_.kind == Ev::Val) spill_.v = negate(spill_.v);
        return false;
      }
      out = -out;
      return true;
    }
    case ExprKind::Field:
    case ExprKind::Index:
      if (const Value* v = peek(e); v && v->is(Value::Float)) {
        out = v->as_float();
        return true;
      }
      break;
    case ExprKind::Convert:
      return float_convert(e.as<node::Convert>(), out);
    default:
      break;
  }
  return generic_float(e, out);
}

// Operands the resolver marked as leaves are read right here.
[[gnu::always_inline]] inline bool Interp::int_operand_in_place(const Expr& e, Leaf k,
                                                                int64_t& out) const {
  if (k > Leaf::None) return int_leaf(e, k, out);
  if (k != Leaf::Captured) return int_in_place(e, out);
  const Cell* c = captured_[e.as<node::Ident>().res.index];
  if (!c || !c->v.is(Value::Int)) return false;
  out = c->v.as_int();
  return true;
}

// Reading in place runs no code and faults on nothing, so an index key
// computed this way leaves the container it indexes as it was.
bool Interp::int_in_place(const Expr& e, int64_t& out) const {
  switch (e.kind()) {
    case ExprKind::Int:
      out = e.as<node::Int>().value;
      return true;
    case ExprKind::Unary: {
      const auto& u = e.as<node::Unary>();
      if (!u.neg || !int_in_place(*u.operand, out) || out == std::numeric_limits<int64_t>::min())
        return false;
      out = -out;
      return true;
    }
    case ExprKind::Binary: {
      const auto& b = e.as<node::Binary>();
      int64_t x, y;
      return is_arith(b.op) && int_operand_in_place(*b.left, b.left_leaf, x) &&
             int_operand_in_place(*b.right, b.right_leaf, y) && int_arith(b.op, x, y, out);
    }
    default: {
      const Value* v = peek(e);
      if (!v || !v->is(Value::Int)) return false;
      out = v->as_int();
      return true;
    }
  }
}

// The generic evaluation of an expression that may still be of the kind
// wanted.
[[gnu::noinline]] bool Interp::generic_int(const Expr& e, int64_t& out) {
  Ev ev = eval(e);
  if (ev.kind == Ev::Val && ev.v.is(Value::Int)) {
    out = ev.v.as_int();
    return true;
  }
  spill_ = std::move(ev);
  return false;
}

[[gnu::noinline]] bool Interp::generic_float(const Expr& e, double& out) {
  Ev ev = eval(e);
  if (ev.kind == Ev::Val && ev.v.is(Value::Float)) {
    out = ev.v.as_float();
    return true;
  }
  spill_ = std::move(ev);
  return false;
}

// Operands the resolver marked as leaves are read right here, without a
// call; `int_of` still handles the unusual ones (unbound, another kind).
bool Interp::int_binary(const node::Binary& b, int64_t& out) {
  int64_t x, y;
  if (!int_operand(*b.left, b.left_leaf, x)) return after_left(b);
  if (!int_operand(*b.right, b.right_leaf, y)) return after_right(b, Value::integer(x));
  if (!int_arith(b.op, x, y, out)) [[unlikely]]
    int_fault(b.op, y);
  return true;
}

bool Interp::float_binary(const node::Binary& b, double& out) {
  double x, y;
  if (!float_operand(*b.left, b.left_leaf, x)) return after_left(b);
  if (!float_operand(*b.right, b.right_leaf, y)) return after_right(b, Value::flt(x));
  out = float_arith(b.op, x, y);
  return true;
}

bool Interp::compare(const node::Binary& b, bool& out) {
  if (b.plan == NumPlan::Int) {
    int64_t x, y;
    if (!int_operand(*b.left, b.left_leaf, x)) return after_left(b);
    if (!int_operand(*b.right, b.right_leaf, y)) return after_right(b, Value::integer(x));
    out = order(b.op, x, y);
    return true;
  }
  double x, y;
  if (!float_operand(*b.left, b.left_leaf, x)) return after_left(b);
  if (!float_operand(*b.right, b.right_leaf, y)) return after_right(b, Value::flt(x));
  out = order(b.op, x, y);
  return true;
}

bool Interp::int_neg(const node::Unary& u, int64_t& out) {
  int64_t x;
  if (!int_of(*u.operand, x)) {
    if (spill_.kind == Ev::Val) spill_.v = negate(spill_.v);
    return false;
  }
  if (x == std::numeric_limits<int64_t>::min()) fault(msg::kIntegerOverflow);
  out = -x;
  return true;
}

// `float(n)` of an int.
bool Interp::float_convert(const node::Convert& c, double& out) {
  const TypeExpr& t = *c.target;
  if (t.kind != TypeKind::Named || t.res != TypeRes::Float || c.arg->ty != StaticTy::Int ||
      c.arg->kind() == ExprKind::MethodCall) {
    spill_ = eval_convert(c);
    if (spill_.kind != Ev::Val || !spill_.v.is(Value::Float)) return false;
    out = spill_.v.as_float();
    return true;
  }
  int64_t i;
  if (int_of(*c.arg, i)) {
    out = static_cast<double>(i);
    return true;
  }
  // What the generic conversion does with an operand it evaluated.
  Ev v = take_spill();
  if (v.kind == Ev::Ret) {
    spill_ = std::move(v);
  } else if (v.kind == Ev::PyErr) {
    spill_ = Ev::val(Value::tuple({zero(t), std::move(v.v)}));
  } else {
    spill_ = Ev::val(convert(t, std::move(v.v)));
    if (spill_.v.is(Value::Float)) {
      out = spill_.v.as_float();
      return true;
    }
  }
  return false;
}

[[gnu::noinline]] bool Interp::after_left(const node::Binary& b) {
  if (spill_.kind != Ev::Val) return false;
  Ev l = take_spill();
  spill_ = eval(*b.right);
  if (spill_.kind != Ev::Val) return false;
  Ev r = take_spill();
  spill_ = combine(b.op, l.v, r.v);
  return false;
}

[[gnu::noinline]] bool Interp::after_right(const node::Binary& b, Value l) {
  if (spill_.kind != Ev::Val) return false;
  Ev r = take_spill();
  spill_ = combine(b.op, l, r.v);
  return false;
}

// An operand of a comparison: a field of a variable (`n.op == "num"`), the
// usual shape of a test over a struct, is read right here.
[[gnu::always_inline]] inline const Value* Interp::compared(const Expr& e) {
  if (const auto* f = e.get<node::Field>())
    if (const auto* id = f->recv->get<node::Ident>(); id && id->res.kind == NameKind::Local)
      if (const Cell* c = frame_[id->res.index]) return field_in(&c->v, *f);
  return operand(e);
}

[[gnu::always_inline]] inline bool Interp::compare_in_place(const node::Binary& b, bool& out) {
  const Value* x = compared(*b.left);
  if (!x) [[unlikely]]
    return compare_text_in_place(b, nullptr, out);
  if (x->is(Value::Py)) return false;
  const Value* y = operand(*b.right);
  if (!y) [[unlikely]]
    return compare_text_in_place(b, x, out);
  if (y->is(Value::Py)) return false;
  if (b.op == BinOp::Eq || b.op == BinOp::Ne) {
    // Values of two kinds are never equal (`c != none` mostly).
    if (x->tag() != y->tag()) {
      out = b.op == BinOp::Ne;
      return true;
    }
    if (x->is(Value::Str)) {
      out = x->str_obj()->same_text(*y->str_obj()) == (b.op == BinOp::Eq);
      return true;
    }
  }
  out = binop(b.op, *x, *y).is_true();
  return true;
}

[[gnu::noinline]] bool Interp::compare_text_in_place(const node::Binary& b, const Value* left,
                                                    bool& out) {
  if (b.op != BinOp::Eq && b.op != BinOp::Ne) return false;
  std::string_view l, r;
  if (left) {
    if (!left->is(Value::Str)) return false;
    l = left->text();
  } else if (!char_in_place(*b.left, l)) {
    return false;
  }
  if (const Value* y = operand(*b.right)) {
    if (!y->is(Value::Str)) return false;
    r = y->text();
  } else if (!char_in_place(*b.right, r)) {
    return false;
  }
  out = (l == r) == (b.op == BinOp::Eq);
  return true;
}

Interp::Holds Interp::holds(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Bool:
      return holds_if(e.as<node::Bool>().value);
    case ExprKind::Ident:
      if (const Value* v = var_value(e.as<node::Ident>().res)) return holds_if(v->is_true());
      break;
    case ExprKind::Binary: {
      const auto& b = e.as<node::Binary>();
      if (b.op == BinOp::And || b.op == BinOp::Or) {
        const Holds l = holds(*b.left);
        if (l == Holds::Stopped || l == (b.op == BinOp::And ? Holds::No : Holds::Yes)) return l;
        return holds(*b.right);
      }
      if (b.op < BinOp::Eq) break;
      bool out;
      if (b.plan == NumPlan::None) {
        if (compare_in_place(b, out)) return holds_if(out);
        break;
      }
      if (compare(b, out)) return holds_if(out);
      return holds_spilled();
    }
    default:
      break;
  }
  spill_ = eval(e);
  return holds_spilled();
}

Ev Interp::eval_planned(const node::Binary& b) {
  if (!is_arith(b.op)) {
    bool r;
    if (compare(b, r)) return Ev::val(Value::boolean(r));
  } else if (b.plan == NumPlan::Int) {
    int64_t r;
    if (int_binary(b, r)) return Ev::val(Value::integer(r));
  } else {
    double r;
    if (float_binary(b, r)) return Ev::val(Value::flt(r));
  }
  return take_spill();
}

Flow Interp::stopped() {
  Ev v = take_spill();
  if (v.kind == Ev::PyErr) unhandled_py(v.v.err());
  return returning(std::move(v.v));
}

}  // namespace kelvo
