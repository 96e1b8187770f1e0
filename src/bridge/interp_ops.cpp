// The interpreter's operations on Python values, defined here in the
// bridge so that the interpreter knows them only by their declarations in
// interp.h and never includes the bridge. Each goes to the bridge's
// operations, which hold the interpreter lock for the operation and hand
// back either the result or the Python error. Here an error becomes
// `Ev::PyErr` for expressions (a consumer decides what happens to it) or a
// fault for the statements that work on Python objects.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "base/symbols.h"
#include "bridge/convert.h"
#include "bridge/frame.h"
#include "bridge/python.h"
#include "interp/interp.h"

namespace kelvo {

namespace {

constexpr const char* kPyRange = "py range: ";
constexpr const char* kPyWith = "py with: ";
constexpr const char* kPyAssign = "py assignment: ";

Ev as_ev(py::Out&& r) {
  if (auto* e = std::get_if<PyError>(&r))
    return Ev{Ev::PyErr, Value::error(py::to_errval(std::move(*e)))};
  return Ev::val(std::move(std::get<Value>(r)));
}

// The message of the error a body hands back through `return`: a single
// error value, or the last of several values.
std::optional<std::string> returned_failure(const Value& v) {
  const Value* last = &v;
  if (v.is(Value::Tuple)) {
    const auto& items = v.elems();
    if (items.empty()) return std::nullopt;
    last = &items.back();
  }
  if (!last->is(Value::Error)) return std::nullopt;
  return last->err().msg;
}

// What the bridge converts a py value to for a conversion expression's
// target; a target with no kind is converted by nothing. Worked out at
// every conversion, so it costs a few tests and copies nothing.
[[gnu::always_inline]] inline py::ConvTarget conv_target(const TypeExpr& target) {
  using K = py::ConvTarget::Kind;
  const bool list = target.kind == TypeKind::List;
  const TypeExpr& named = list ? *target.elem : target;
  py::ConvTarget t{std::nullopt, list, {}};
  if (named.kind != TypeKind::Named) return t;
  switch (named.res) {
    case TypeRes::Float:
      t.kind = K::Float;
      return t;
    case TypeRes::Int:
      t.kind = K::Int;
      return t;
    case TypeRes::Str:
      t.kind = K::Str;
      return t;
    case TypeRes::Bool:
      t.kind = K::Bool;
      return t;
    case TypeRes::Py:
      if (list) {
        t.kind = K::Py;
        return t;
      }
      break;
    default:
      break;
  }
  t.name = named.name.text;
  return t;
}

// A conversion's pair: the value and none, or the target's zero value and
// the error. With `err` the pair is handed over taken apart: the value is
// returned and the error slot goes to `*err`.
Value conversion_pair(Interp& in, const TypeExpr& target, py::Out&& r, Value* err) {
  Value value, slot;
  if (auto* e = std::get_if<PyError>(&r)) {
    if (e->fault) in.fault(std::move(e->msg));
    value = in.zero(target);
    slot = Value::error(in.stamped(py::to_errval(std::move(*e))));
  } else {
    value = std::move(std::get<Value>(r));
    slot = Value::none();
  }
  if (err) {
    *err = std::move(slot);
    return value;
  }
  return Value::tuple({std::move(value), std::move(slot)});
}

}  // namespace

Ev Interp::py_import(const std::string& dotted) {
  auto r = py::import_module(dotted);
  if (auto* e = std::get_if<PyError>(&r))
    return Ev{Ev::PyErr, Value::error(py::to_errval(std::move(*e)))};
  return Ev::val(std::move(std::get<PyHandleRef>(r)).into_value());
}

Ev Interp::py_binop(BinOp op, const Value& a, const Value& b) {
  py::AtSite site(file_, line_);
  return as_ev(py::binop(op, a, b));
}

Ev Interp::py_call(const Value& callee, Args& args, std::vector<std::pair<Sym, Value>>& named) {
  py::AtSite site(file_, line_);
  return as_ev(py::call(callee, std::span<const Value>(args.data(), args.size()), named));
}

Ev Interp::py_method(const Value& obj, Sym name, Args& args) {
  py::AtSite site(file_, line_);
  return as_ev(py::call_method(obj, name, std::span<const Value>(args.data(), args.size()), {}));
}

Ev Interp::py_attr(const Value& obj, Sym name) {
  py::AtSite site(file_, line_);
  return as_ev(py::getattr(obj, name));
}

Ev Interp::py_index(const Value& obj, const Value& key) {
  py::AtSite site(file_, line_);
  return as_ev(py::index(obj, key));
}

Value Interp::py_none() { return py::none_value(); }

Value Interp::to_py(const Value& v) {
  py::Out r = py::to_py_handle(v);
  if (auto* e = std::get_if<PyError>(&r)) fault("py conversion: " + e->msg);
  return std::move(std::get<Value>(r));
}

Value Interp::py_extract(const TypeExpr& target, const Value& v, Value* err) {
  if (target.kind == TypeKind::List && target.elem->kind != TypeKind::Named)
    fault("unsupported list conversion from py");
  // Already a Python object: the conversion keeps it.
  if (target.kind == TypeKind::Named && target.res == TypeRes::Py)
    return conversion_pair(*this, target, py::Out(v), err);
  py::AtSite site(file_, line_);
  return conversion_pair(*this, target, py::extract(conv_target(target), v), err);
}

std::optional<Value> Interp::py_method_convert(const Value& obj, Sym name, Args& args,
                                               const TypeExpr& target, Value* err) {
  const py::ConvTarget to = conv_target(target);
  if (!to.kind) return std::nullopt;
  py::AtSite site(file_, line_);
  Value v;
  std::optional<PyError> e =
      py::call_method_extract(obj, name, std::span<const Value>(args.data(), args.size()), to, v);
  if (!e && err) {
    *err = Value::none();
    return v;
  }
  return conversion_pair(*this, target, e ? py::Out(std::move(*e)) : py::Out(std::move(v)), err);
}

std::optional<std::string> Interp::py_assign(const Value& obj, std::span<Step> steps, size_t at,
                                             Value v) {
  if (at >= steps.size()) return std::string(kPyAssign) + "empty path";
  py::AtSite site(file_, line_);
  Value cur = obj;
  for (; at + 1 < steps.size(); ++at) {
    const Step& st = steps[at];
    py::Out r = st.field ? py::getattr(cur, st.name) : py::index(cur, st.key);
    if (auto* e = std::get_if<PyError>(&r)) return kPyAssign + e->msg;
    Value next = std::move(std::get<Value>(r));
    if (!next.is(Value::Py)) return std::string(kPyAssign) + "chain left python";
    cur = std::move(next);
  }
  const Step& last = steps[at];
  std::optional<PyError> e =
      last.field ? py::setattr(cur, last.name, v) : py::setitem(cur, last.key, v);
  if (e) return kPyAssign + e->msg;
  return std::nullopt;
}

Flow Interp::py_range(const node::ForRange& loop, const Value& iterable) {
  py::AtSite site(file_, line_);
  py::Out it = py::iter(iterable);
  if (auto* e = std::get_if<PyError>(&it)) fault(kPyRange + e->msg);
  const Value iterator = std::move(std::get<Value>(it));
  for (int64_t i = 0;; ++i) {
    py::Out item = py::next(iterator);
    if (auto* e = std::get_if<PyError>(&item)) fault(kPyRange + e->msg);
    Value& v = std::get<Value>(item);
    if (v.is(Value::Unit)) break;
    Value vals[2] = {Value::integer(i), std::move(v)};
    Flow fl = run_iteration(loop, vals, 2);
    if (fl.kind == Flow::Break) break;
    if (fl.kind == Flow::Return) return fl;
  }
  return Flow{};
}

Flow Interp::py_with(const Value& obj, const Block& body) {
  py::AtSite site(file_, line_);
  if (auto e = py::enter(obj)) fault(kPyWith + e->msg);
  Flow fl;
  try {
    fl = exec_block(body);
  } catch (Fault& f) {
    // The manager still learns of the failure and releases what it holds
    // (a lock, an open file); the fault itself goes on unchanged, whatever
    // __exit__ answers.
    (void)py::exit(obj, std::string_view(f.msg));
    throw;
  }
  // The body's returned value waits here while Python runs __exit__.
  Value ret = fl.kind == Flow::Return ? take_return() : Value::unit();
  const std::optional<std::string> failure =
      fl.kind == Flow::Return ? returned_failure(ret) : std::nullopt;
  auto r = py::exit(obj, failure ? std::optional<std::string_view>(*failure) : std::nullopt);
  if (auto* e = std::get_if<PyError>(&r)) fault(kPyWith + e->msg);
  if (failure && std::get<bool>(r))
    fault(std::string(kPyWith) + "__exit__ cannot suppress a kelvo error");
  if (fl.kind == Flow::Return) return returning(std::move(ret));
  return fl;
}

}  // namespace kelvo
