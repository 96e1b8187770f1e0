// Expression evaluation: a direct recursive walk over the tree. A failed
// `check` (Ev::Ret) and a pending Python error (Ev::PyErr) stop the walk of
// every enclosing expression until a consumer takes them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "interp/arith.h"
#include "interp/builtins.h"
#include "interp/interp.h"
#include "base/symbols.h"
#include "base/utf8.h"
#include "runtime/ctx_inner.h"
#include "runtime/equality.h"
#include "base/messages.h"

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

constexpr const char* kBadOperand = "bad operand";

// The kinds of expression `peek` may read in place.
bool in_place(ExprKind k) {
  return k == ExprKind::Ident || k == ExprKind::Field || k == ExprKind::Index;
}

// `a + b` of two strings where `a` was just made and nothing else holds
// it, as the left side of `x + y + z` is: `b` goes on in place when its
// block has room. False otherwise, for a new string to be made.
bool append_fresh(Value& a, const Value& b) {
  StrObj* s = a.str_obj();
  const size_t bytes = s->size() + b.str_obj()->size();
  if (s->rc != 1 || bytes > s->room() || !str_fits(bytes)) return false;
  s->append(*b.str_obj());
  return true;
}

std::string bounds_msg(int64_t i, size_t len) {
  return "index out of bounds: " + std::to_string(i) + " of " + std::to_string(len);
}


}  // namespace

// The parts of a chain of `+` so far, joined at the end into one new
// string: values held here, or values that stay where they are while the
// chain runs (literals, and in a quiet chain what its operands read in
// place). The first part may be of any kind; while it is a string, so are
// all the others.
class ChainParts {
 public:
  static constexpr size_t kMax = 9;  // the first operand and at most eight more
  ChainParts() = default;
  ChainParts(const ChainParts&) = delete;
  ChainParts& operator=(const ChainParts&) = delete;
  ~ChainParts() { clear(); }

  size_t size() const { return n_; }
  bool text() const { return parts_[0]->is(Value::Str); }
  const Value& last() const { return *parts_[n_ - 1]; }
  void refer(const Value& v) { parts_[n_++] = &v; }
  void hold(Value&& v) { parts_[n_++] = new (held() + held_n_++) Value(std::move(v)); }
  // The first `n` parts as one value.
  Value joined(size_t n) const {
    if (n == 1) return *parts_[0];
    bool ascii = true;
    size_t bytes = 0;
    size_t cps = 0;
    for (size_t i = 0; i < n; ++i) {
      const StrObj& s = *parts_[i]->str_obj();
      ascii = ascii && s.ascii;
      bytes += s.size();
      cps += s.cps();
    }
    StrObj* o = StrObj::make_uninit(bytes, ascii, cps);
    char* at = o->fill();
    for (size_t i = 0; i < n; ++i) {
      const StrObj& s = *parts_[i]->str_obj();
      copy_text(at, s.data(), s.size());
      at += s.size();
    }
    return Value::adopt(Value::Str, o);
  }
  // Whether the text of the parts fits a string.
  bool fits() const {
    uint64_t bytes = 0;
    for (size_t i = 0; i < n_; ++i) bytes += parts_[i]->str_obj()->size();
    return str_fits(bytes);
  }
  void clear() {
    for (size_t i = 0; i < held_n_; ++i) held()[i].~Value();
    held_n_ = 0;
    n_ = 0;
  }

 private:
  Value* held() { return reinterpret_cast<Value*>(store_); }

  const Value* parts_[kMax];
  size_t n_ = 0;
  size_t held_n_ = 0;
  alignas(Value) unsigned char store_[kMax * sizeof(Value)];
};

// The dispatcher keeps no stack frame of its own: every kind that does
// more than make a value is a tail call into its own function, so each
// level of the recursion costs a jump.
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
      if (id.res.kind == NameKind::Local)
        if (const Cell* c = frame_[id.res.index]) return Ev::val(c->v);
      return eval_ident(id);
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
    case ExprKind::MethodCall:
      return eval_method_expr(e);
    case ExprKind::Field:
      return eval_field(e);
    case ExprKind::Index:
      return eval_index(e);
    case ExprKind::Slice:
      return eval_slice(e.as<node::Slice>());
    case ExprKind::Lambda:
      return eval_lambda(e.as<node::Lambda>());
    case ExprKind::Check:
      return eval_check(e.as<node::Check>());
    case ExprKind::Convert:
      return eval_convert(e.as<node::Convert>());
  }
  unknown_node();
}

void Interp::unknown_node() { fault("internal: unknown node"); }

// Each shape of method call goes straight on to its own path.
Ev Interp::eval_method_expr(const Expr& e) {
  const auto& c = e.as<node::MethodCall>();
  switch (c.shape) {
    case MethodShape::ModuleFn:
      return call_direct(*c.fn, c.args, !c.named.empty());
    case MethodShape::ModuleMember:
      return call_member(c);
    case MethodShape::Value:
      if (e.ty != StaticTy::Float) return eval_value_method(c, nullptr, nullptr, nullptr);
      break;
    case MethodShape::ErrorMember:
    case MethodShape::PyModule:
      return eval_method(c);
  }
  Ev r = eval_value_method(c, nullptr, nullptr, nullptr);
  // An empty list sums to the int 0 whatever its element type; the
  // checker knows when the sum is a float (the run time cannot tell
  // from an empty list).
  if (r.kind == Ev::Val && r.v.is(Value::Int) && r.v.as_int() == 0) r.v = Value::flt(0.0);
  return r;
}

Ev Interp::eval_str(const node::Str& s) { return Ev::val(str_literal(s)); }

Ev Interp::eval_list(const std::vector<ExprPtr>& items) {
  ValueArray out;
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
  if (m.size() > budget_.map_items) fault(msg::kMapTooLarge);
  return Ev::val(Value::map(std::move(m)));
}

Ev Interp::eval_unary(const node::Unary& u) {
  KELVO_EVAL(v, *u.operand);
  if (u.neg) return Ev::val(negate(v.v));
  if (v.v.is(Value::Bool)) return Ev::val(Value::boolean(!v.v.as_bool()));
  fault(kBadOperand);
}

Value Interp::negate(const Value& v) {
  if (v.is(Value::Int)) {
    if (v.as_int() == std::numeric_limits<int64_t>::min()) fault(msg::kIntegerOverflow);
    return Value::integer(-v.as_int());
  }
  if (v.is(Value::Float)) return Value::flt(-v.as_float());
  fault(kBadOperand);
}


Ev Interp::eval_binary(const node::Binary& b) {
  if (b.plan != NumPlan::None) return eval_planned(b);
  if (b.chain != Chain::None) return eval_chain(b);
  if (b.op == BinOp::And || b.op == BinOp::Or) {
    KELVO_EVAL(l, *b.left);
    const bool lt = l.v.is_true();
    if (b.op == BinOp::And ? !lt : lt) return Ev::val(Value::boolean(lt));
    KELVO_EVAL(r, *b.right);
    return Ev::val(Value::boolean(r.v.is_true()));
  }
  Ev out;
  if (b.left_leaf > Leaf::None && b.right_leaf > Leaf::None) {
    // Two ints read in place, as loop arithmetic mostly is: no values made.
    int64_t x, y;
    if (int_leaf(*b.left, b.left_leaf, x) && int_leaf(*b.right, b.right_leaf, y) &&
        num_op(b.op, x, y, out.v))
      return out;
  }
  // Operands that run no code are read in place, without copies.
  const ExprKind rk = b.right->kind();
  const Value* x = in_place(b.left->kind()) && (in_place(rk) || rk == ExprKind::Str)
                       ? peek(*b.left)
                       : nullptr;
  if (x) {
    const Value* y = operand(*b.right);
    if (y && !x->is(Value::Py) && !y->is(Value::Py)) {
      if (x->tag() == y->tag()) {
        if (x->is(Value::Int) && num_op(b.op, x->as_int(), y->as_int(), out.v)) return out;
        if (x->is(Value::Float) && num_op(b.op, x->as_float(), y->as_float(), out.v)) return out;
      }
      return Ev::val(binop(b.op, *x, *y));
    }
  }
  // The left operand is read before the right one is evaluated: the right
  // side may run code that assigns to the left side's variable.
  Ev l, r;
  if (!read_leaf(*b.left, b.left_leaf, l.v)) {
    l = eval(*b.left);
    if (l.kind != Ev::Val) return l;
  }
  if (!read_leaf(*b.right, b.right_leaf, r.v)) {
    r = eval(*b.right);
    if (r.kind != Ev::Val) return r;
  }
  if (l.v.tag() == r.v.tag()) {
    if (l.v.is(Value::Int) && num_op(b.op, l.v.as_int(), r.v.as_int(), out.v)) return out;
    if (l.v.is(Value::Float) && num_op(b.op, l.v.as_float(), r.v.as_float(), out.v)) return out;
    if (b.op == BinOp::Add && l.v.is(Value::Str) && append_fresh(l.v, r.v)) return l;
  }
  return combine(b.op, l.v, r.v);
}

// `a + b + c ...` of strings: the operands are evaluated in order, as the
// nested operators would, and joined into one new string at the end, with
// no strings in between. An operand that is no string makes the parts so
// far one value and goes on generically from there, so the outcome and
// every fault are those of the nested operators.
Ev Interp::eval_chain(const node::Binary& b) {
  const Expr* rights[ChainParts::kMax - 1];
  size_t n = 0;
  const node::Binary* at = &b;
  for (;;) {
    rights[n++] = at->right.get();
    const auto* l = at->left->get<node::Binary>();
    if (!l || l->chain == Chain::None || n == std::size(rights)) break;
    at = l;
  }
  const bool quiet = b.chain == Chain::QuietJoin;
  ChainParts parts;
  if (!chain_operand(*at->left, quiet, parts)) return take_spill();
  while (n > 0) {
    if (!chain_operand(*rights[--n], quiet, parts)) return take_spill();
    if (parts.text() && parts.last().is(Value::Str)) {
      if (!parts.fits()) fault(msg::kStrTooLarge);
      continue;
    }
    const Value r = parts.last();
    Ev out = combine(BinOp::Add, parts.joined(parts.size() - 1), r);
    if (out.kind != Ev::Val) return out;
    parts.clear();
    parts.hold(std::move(out.v));
  }
  return Ev::val(parts.joined(parts.size()));
}

// Adds an operand's value to the parts: read where it lies when it can
// be, else evaluated. False with the outcome in `spill_` when it stops.
bool Interp::chain_operand(const Expr& e, bool quiet, ChainParts& parts) {
  if (e.kind() == ExprKind::Str) {
    parts.refer(str_literal(e.as<node::Str>()));
    return true;
  }
  if (quiet && in_place(e.kind()))
    if (const Value* v = peek(e)) {
      parts.refer(*v);
      return true;
    }
  Ev v = eval(e);
  if (v.kind != Ev::Val) {
    spill_ = std::move(v);
    return false;
  }
  parts.hold(std::move(v.v));
  return true;
}

Ev Interp::combine(BinOp op, const Value& l, const Value& r) {
  if (l.is(Value::Py) || r.is(Value::Py)) {
    Ev out = py_binop(op, l, r);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  return Ev::val(binop(op, l, r));
}

namespace {

// Code point `i` of non-ASCII text when it has a shared one-character
// string (Latin-1 letters); null otherwise, and for a bad index, so the
// full path builds the string or faults.
[[gnu::noinline]] const Value* shared_char_at(const StrObj& s, int64_t i) {
  if (i < 0 || static_cast<uint64_t>(i) >= s.cps()) return nullptr;
  return s.shared_char(s.byte_offset(static_cast<size_t>(i)));
}

}  // namespace

[[gnu::always_inline]] inline bool Interp::key_in_place(const node::Index& x, int64_t& i) const {
  const Expr& k = *x.index;
  if (const auto* n = k.get<node::Int>()) {
    i = n->value;
    return true;
  }
  if (const auto* kid = k.get<node::Ident>()) {
    const Value* kv = var_value(kid->res);
    if (!kv || !kv->is(Value::Int)) return false;
    i = kv->as_int();
    return true;
  }
  return x.key_runs_no_code && int_in_place(k, i);
}

bool Interp::char_in_place(const Expr& e, std::string_view& out) const {
  const auto* x = e.get<node::Index>();
  if (!x) return false;
  const auto* id = x->base->get<node::Ident>();
  const Value* v = id ? var_value(id->res) : peek(*x->base);
  int64_t i;
  if (!v || !v->is(Value::Str) || !key_in_place(*x, i)) return false;
  const StrObj* s = v->str_obj();
  if (i < 0 || static_cast<uint64_t>(i) >= s->cps()) return false;
  const std::string_view text = s->text();
  const size_t at = s->byte_offset(static_cast<size_t>(i));
  out = text.substr(at, utf8::next(text, at) - at);
  return true;
}

// A variable and an index that is a constant or a variable, the usual
// shape, without going round again.
[[gnu::always_inline]] inline const Value* Interp::element(const node::Index& x) const {
  const Expr& base = *x.base;
  const auto* id = base.get<node::Ident>();
  const Value* v = id ? var_value(id->res) : peek(base);
  if (!v) return nullptr;
  if (v->is(Value::Map)) return map_entry(*v, *x.index);
  int64_t i;
  if (!key_in_place(x, i)) return nullptr;
  if (v->is(Value::Str)) {
    // A character of ASCII text is one of the shared one-character strings;
    // other text and a bad index take the full path, which builds or faults.
    const StrObj* s = v->str_obj();
    if (!s->ascii) return shared_char_at(*s, i);
    if (i < 0 || static_cast<uint64_t>(i) >= s->size()) return nullptr;
    return &Value::ascii_char_in_place(s->data()[static_cast<size_t>(i)]);
  }
  if (!v->is(Value::List)) return nullptr;
  const auto& items = v->items();
  if (i < 0 || static_cast<uint64_t>(i) >= items.size()) return nullptr;
  return &items[static_cast<size_t>(i)];
}

// Reading in place: a path of a variable, fields and int indices that are
// constants or variables runs no code, so what it leads to can be read
// where it lies, without copying the lists and structs along the way.
// Null when the path has another shape or does not lead to a value; the
// full evaluation then reads it or says why it cannot.
const Value* Interp::peek_path(const Expr& e) const {
  switch (e.kind()) {
    case ExprKind::Ident:
      return var_value(e.as<node::Ident>().res);
    case ExprKind::Field: {
      // A field of an element (`bs[i].x`), the usual shape of a path,
      // without going round again.
      const auto& f = e.as<node::Field>();
      const auto* x = f.recv->get<node::Index>();
      return field_in(x ? element(*x) : peek(*f.recv), f);
    }
    case ExprKind::Index:
      return element(e.as<node::Index>());
    default:
      return nullptr;
  }
}

// A map's value at a key read in place, none for a missing key; null for a
// key of no map kind, which the generic path faults on.
const Value* Interp::map_entry(const Value& m, const Expr& k) const {
  std::optional<MapKey> key;
  if (k.kind() == ExprKind::Int)
    key = MapKey::of_int(k.as<node::Int>().value);
  else if (const Value* kv = k.kind() == ExprKind::Ident ? var_value(k.as<node::Ident>().res)
                                                         : peek(k))
    key = MapKey::from_value(*kv);
  if (!key) return nullptr;
  const ValueMap& map = m.map_obj()->map;
  auto it = map.find(*key);
  return it == map.end() ? &none_ : &it->second;
}

Ev Interp::eval_field(const Expr& e) {
  const auto& f = e.as<node::Field>();
  if (in_place(f.recv->kind()))
    if (const Value* v = peek(e)) return Ev::val(*v);
  KELVO_EVAL(r, *f.recv);
  if (r.v.is(Value::Py)) {
    Ev out = py_attr(r.v, f.name.sym);
    if (out.kind == Ev::PyErr) out.v = Value::error(stamped(out.v.err()));
    return out;
  }
  return Ev::val(field(r.v, f.name.sym));
}

Ev Interp::eval_index(const Expr& e) {
  const auto& x = e.as<node::Index>();
  if (x.key_runs_no_code && in_place(x.base->kind()))
    if (const Value* v = element(x)) return Ev::val(*v);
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
  if (m && m->shape == MethodShape::PyModule) {
    // The usual shape, a function of a Python module converted: straight
    // to the bridge.
    const Value& module = py_module(m->recv->as<node::Ident>());
    KELVO_EVAL_ARGS(args, m->args);
    if (auto pair = py_method_convert(module, m->method.sym, args, *c.target, err))
      return Ev::val(std::move(*pair));
    v = py_method(module, m->method.sym, args);
    if (v.kind == Ev::PyErr) v.v = Value::error(stamped(v.v.err()));
  } else if (m) {
    bool converted = false;
    v = eval_method(*m, c.target.get(), &converted, err);
    if (converted) return v;
  } else if (c.arg->ty == StaticTy::Int && c.target->kind == TypeKind::Named &&
             c.target->res == TypeRes::Str) {
    // `str(n)` of an int, the usual conversion: the number is computed
    // unboxed and written straight into the new string.
    int64_t i;
    if (int_of(*c.arg, i)) return Ev::val(int_text(i));
    v = take_spill();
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

Ev Interp::eval_ident(const node::Ident& n) {
  switch (n.res.kind) {
    case NameKind::Local:
    case NameKind::Captured:
      if (const Cell* c = cell_of(n.res)) return Ev::val(c->v);
      break;
    case NameKind::Function:
      return Ev::val(Value::func_named(n.res.fn->name.sym));
    case NameKind::PyModule:
      return Ev::val(py_module(n));
    case NameKind::Module:
      return Ev::val(Value::module(n.res.index));
    case NameKind::Builtin:
    case NameKind::Unresolved:
      break;
  }
  fault("undefined: " + n.name.text);
}

// Fields are found by position when the literal names them in declaration
// order, as it mostly does, and by name otherwise; which ones were given is
// kept in bits, one word per 64 fields, with no allocation for the usual
// struct.
Ev Interp::eval_struct(const node::StructLit& s) {
  const StructInfo* info = struct_at(s.index);
  if (!info) fault("unknown struct: " + s.name.text);
  const std::vector<Sym>& names = info->type.fields;
  const size_t n = names.size();
  std::vector<Value> given(n);
  uint64_t small_set = 0;
  std::vector<uint64_t> large_set(n > 64 ? (n + 63) / 64 : 0);
  uint64_t* set = n > 64 ? large_set.data() : &small_set;
  for (size_t k = 0; k < s.fields.size(); ++k) {
    const auto& [name, x] = s.fields[k];
    KELVO_EVAL(v, *x);
    const int at = k < n && names[k] == name.sym ? static_cast<int>(k)
                                                 : info->type.field_index(name.sym);
    if (at < 0) continue;
    const auto i = static_cast<size_t>(at);
    given[i] = std::move(v.v);
    set[i / 64] |= uint64_t{1} << (i % 64);
  }
  for (size_t i = 0; i < n; ++i)
    if (!(set[i / 64] >> (i % 64) & 1)) fault("missing field: " + sym_text(names[i]));
  return Ev::val(make_struct(*info, std::move(given)));
}

Value Interp::make_struct(const StructInfo& info, std::vector<Value> fields) {
  return Value::adopt(Value::Struct, new StructObj(&info.type, std::move(fields)));
}

// Small, so each shape of call goes on to its own path at once.
Ev Interp::eval_call(const node::Call& c) {
  switch (c.shape) {
    case CallShape::Function:
      return call_direct(*c.callee->as<node::Ident>().res.fn, c.args, !c.named.empty());
    case CallShape::Value:
      return call_variable(c);
    default:
      return call_builtin(c);
  }
}

bool Interp::len_in_place(const node::Call& c, int64_t& out) const {
  const Expr& arg = *c.args[0];
  const Value* v = in_place(arg.kind()) ? peek(arg) : nullptr;
  if (!v) return false;
  switch (v->tag()) {
    case Value::Str:
      out = static_cast<int64_t>(v->str_obj()->cps());
      return true;
    case Value::List:
      out = static_cast<int64_t>(v->items().size());
      return true;
    case Value::Map:
      out = static_cast<int64_t>(v->map_obj()->map.size());
      return true;
    default:
      return false;  // the builtin says what it needs
  }
}

Ev Interp::call_builtin(const node::Call& c) {
  if (int64_t n; c.shape == CallShape::Len && len_in_place(c, n)) return Ev::val(Value::integer(n));
  KELVO_EVAL_ARGS(args, c.args);
  const auto& id = c.callee->as<node::Ident>();
  if (id.res.kind == NameKind::Builtin)
    return Ev::val(id.res.member->impl(*this, Value::unit(), args));
  return Ev::val(builtin_call(id.name.sym, args));
}

// The usual function value is a function literal in a variable: read in
// place, and held for the call, since the body may overwrite the variable
// that was its only other holder.
Ev Interp::call_variable(const node::Call& c) {
  if (const auto* id = c.callee->get<node::Ident>()) {
    const Value* f = var_value(id->res);
    if (f && f->is(Value::Func) && f->func_kind() == Value::Closure) {
      const Value self = *f;
      return call_closure_direct(*self.closure_obj(), c);
    }
  }
  return call_value_expr(c);
}

// Any other callee: evaluated, then called as the value it turns out to be.
Ev Interp::call_value_expr(const node::Call& c) {
  KELVO_EVAL(callee, *c.callee);
  if (callee.v.is(Value::Func) && callee.v.func_kind() == Value::Closure)
    return call_closure_direct(*callee.v.closure_obj(), c);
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
  switch (c.shape) {
    case MethodShape::Value:
      break;
    case MethodShape::ErrorMember: {
      KELVO_EVAL_ARGS(args, c.args);
      if (!c.member) fault("error has no member " + c.method.text);
      return Ev::val(c.member->impl(*this, Value::unit(), args));
    }
    case MethodShape::PyModule: {
      const Value& module = py_module(c.recv->as<node::Ident>());
      KELVO_EVAL_ARGS(args, c.args);
      return eval_py_method(module, c, args, convert_to, converted, err);
    }
    case MethodShape::ModuleFn:
      return call_direct(*c.fn, c.args, !c.named.empty());
    case MethodShape::ModuleMember:
      return call_member(c);
  }
  return eval_value_method(c, convert_to, converted, err);
}

Ev Interp::call_member(const node::MethodCall& c) {
  KELVO_EVAL_ARGS(args, c.args);
  if (!c.named.empty()) fault(msg::kNamedArgsForPython);
  return Ev::val(c.member->impl(*this, Value::module(c.recv->as<node::Ident>().res.index), args));
}

Ev Interp::eval_value_method(const node::MethodCall& c, const TypeExpr* convert_to,
                             bool* converted, Value* err) {
  KELVO_EVAL(recv, *c.recv);
  KELVO_EVAL_ARGS(args, c.args);
  if (recv.v.is(Value::Py)) return eval_py_method(recv.v, c, args, convert_to, converted, err);
  if (!c.named.empty()) fault(msg::kNamedArgsForPython);
  const LibMember* m = nullptr;
  const char* kind = nullptr;
  switch (recv.v.tag()) {
    case Value::Str:
      m = c.methods->str;
      kind = "str";
      break;
    case Value::List:
      m = c.methods->list;
      kind = "list";
      break;
    case Value::Map:
      m = c.methods->map;
      kind = "map";
      break;
    default:
      return Ev::val(method_call(recv.v, c.method.sym, args));
  }
  if (!m) fault(std::string(kind) + " has no method " + c.method.text);
  return Ev::val(m->impl(*this, recv.v, args));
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

Ev Interp::eval_lambda(const node::Lambda& l) {
  auto* c = new ClosureObj(&l, file_);
  Value v = Value::adopt(Value::Func, c, Value::Closure);
  c->captured.reserve(l.captures.size());
  for (const Capture& cap : l.captures) {
    Cell* cell = cap.from_capture ? captured_[cap.index] : frame_[cap.index];
    if (cell && cell->on_frame) fault("internal: captured a variable without a cell of its own");
    if (cell) cell->retain();
    c->captured.push_back(cell);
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
  if (depth_ != 0) {
    const auto& rets = *frames_[depth_ - 1].rets;
    for (size_t i = 0; i + 1 < rets.size(); ++i) ret.push_back(zero(rets[i]));
  }
  ret.push_back(std::move(err));
  if (ret.size() == 1) return Ev{Ev::Ret, std::move(ret[0])};
  return Ev{Ev::Ret, Value::tuple(std::move(ret))};
}

// ---- operators and access ----

Value Interp::binop(BinOp op, const Value& a, const Value& b) {
  Value out;
  if (a.is(Value::Int) && b.is(Value::Int)) {
    if (num_op(op, a.as_int(), b.as_int(), out)) return out;
    int_fault(op, b.as_int());
  }
  if (op == BinOp::Eq || op == BinOp::Ne) {
    if (a.is(Value::Str) && b.is(Value::Str)) {
      return Value::boolean(a.str_obj()->same_text(*b.str_obj()) == (op == BinOp::Eq));
    }
    Eq r = eq_value(a, b, 0);
    if (r == Eq::TooDeep) fault(msg::kTooDeepOrCyclic);
    return Value::boolean((r == Eq::True) == (op == BinOp::Eq));
  }
  if (a.is(Value::Float) && b.is(Value::Float)) {
    if (num_op(op, a.as_float(), b.as_float(), out)) return out;
    fault(msg::kBadOperands);
  }
  if (a.is(Value::Str) && b.is(Value::Str)) {
    const std::string_view x = a.text();
    const std::string_view y = b.text();
    switch (op) {
      case BinOp::Add:
        if (!str_fits(x.size() + y.size())) fault(msg::kStrTooLarge);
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
    if (!list_fits(a.items().size() + b.items().size())) fault(msg::kListTooLarge);
    ValueArray out;
    out.reserve(a.items().size() + b.items().size());
    out.append(a.items().begin(), a.items().end());
    out.append(b.items().begin(), b.items().end());
    return Value::list(std::move(out));
  }
  fault(msg::kBadOperands);
}

void Interp::int_fault(BinOp op, int64_t divisor) {
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
      fault(msg::kIntegerOverflow);
    case BinOp::Div:
    case BinOp::Rem:
      if (divisor == 0) fault("division by zero");
      fault(msg::kIntegerOverflow);
    default:
      fault(msg::kBadOperands);
  }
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
    if (i < 0 || static_cast<uint64_t>(i) >= s->cps()) fault(bounds_msg(i, s->cps()));
    const std::string_view text = s->text();
    if (s->ascii) return Value::ascii_char(text[static_cast<size_t>(i)]);
    const size_t at = s->byte_offset(static_cast<size_t>(i));
    return s->char_at(at, utf8::next(text, at));
  }
  fault(msg::kCannotIndex);
}

Value Interp::slice(const Value& c, const Value& lo, const Value& hi) {
  if (!lo.is(Value::Int) || !hi.is(Value::Int)) fault("slice bounds must be int");
  const int64_t l = lo.as_int(), h = hi.as_int();
  size_t len;
  if (c.is(Value::Str))
    len = c.str_obj()->cps();
  else if (c.is(Value::List))
    len = c.items().size();
  else
    fault("cannot slice this value");
  if (l < 0 || l > h || static_cast<uint64_t>(h) > len)
    fault("slice out of bounds: " + std::to_string(l) + ":" + std::to_string(h) + " of " +
          std::to_string(len));
  const auto from = static_cast<size_t>(l), to = static_cast<size_t>(h);
  if (c.is(Value::List)) {
    ValueArray out;
    out.append(c.items().begin() + from, c.items().begin() + to);
    return Value::list(std::move(out));
  }
  const StrObj* s = c.str_obj();
  const auto [a, b] = s->byte_span(from, to);
  // As many bytes as code points: every one of them is ASCII.
  const size_t n = to - from;
  return Value::adopt(Value::Str, StrObj::make(s->text().substr(a, b - a), b - a == n, n));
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
  switch (t.res) {
    case TypeRes::Int:
      return Value::integer(0);
    case TypeRes::Float:
      return Value::flt(0.0);
    case TypeRes::Str:
      return Value::str(std::string());
    case TypeRes::Bool:
      return Value::boolean(false);
    case TypeRes::Error:
      // A value of type error is never none (that is error?): its zero is
      // an error with an empty message.
      return Value::error(ErrVal{"", "", "", "", nullptr});
    case TypeRes::Py:
      return py_none();
    case TypeRes::Struct:
      if (const StructInfo* info = struct_at(t.struct_index)) {
        // Each struct type is on the list at most once, which also bounds
        // the native recursion by the number of struct types nested in one
        // another.
        const Sym s = t.name.sym;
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
      break;
    case TypeRes::Ctx:
      // A handle that never ends: a zero Ctx is usable like the background one.
      return CtxInner::make(nullptr, std::nullopt);
    case TypeRes::Unknown:
      break;
  }
  fault("internal: no zero value for unknown type " + t.name.text);
}

}  // namespace kelvo
