/*
 * Carries values between the interpreter and Python and performs calls, operators, attribute and
 * item access on Python objects. Native operands go through one recursive converter, to_py_depth;
 * results come back either wrapped as handles by to_out or turned into native values by scalar and
 * extract_list. The operations take the interpreter lock first, convert their operands in order
 * and return at the first failure. The helpers in the unnamed namespace take no lock themselves
 * and rely on the caller to hold it.
 */
#include "bridge/convert.h"

#include <memory>

#include "base/messages.h"
#include "bridge/frame.h"
#include "bridge/ops.h"
#include "bridge/python.h"
#include "runtime/budget.h"
#include "runtime/render.h"

namespace kelvo::py {

namespace {

// Deeper nesting than this is taken for a cycle.
constexpr int kMaxPyDepth = 256;

// The cast is unchecked, so `py` must be tagged Value::Py. The pointer is borrowed: it is good
// only while the value, or another reference, keeps the object alive.
PyObject* object_of(const Value& py) { return static_cast<PyHandle*>(py.shared_obj())->get(); }

Value py_value(PyRef o) { return share(std::move(o)).into_value(); }

// Wraps the new reference a Python API call returned. A null `o` means that call left an exception
// pending, which fetch_error turns into the error, so nothing may run in between.
Result<PyRef> made(PyObject* o) {
  if (o == nullptr) return fetch_error();
  return PyRef::steal(o);
}

// Declared early because it and the two container walks below call each other.
Result<PyRef> to_py_depth(const Value& v, int depth);

Result<PyRef> list_to_py(const Value& v, int depth) {
  const ValueArray& items = v.items();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return fetch_error();
  // An early return here drops a partly filled list. That works because PyList_New leaves the
  // slots null and the list's deallocation skips null slots.
  for (size_t i = 0; i < items.size(); ++i) {
    auto item = to_py_depth(items[i], depth + 1);
    if (auto* e = std::get_if<PyError>(&item)) return std::move(*e);
    // PyList_SET_ITEM takes over the reference, hence release(); keeping it in `item` as well
    // would drop it twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), std::get<PyRef>(item).release());
  }
  return list;
}

Result<PyRef> map_to_py(const Value& v, int depth) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fetch_error();
  for (const auto& [key, value] : v.map_obj()->map) {
    auto k = to_py_depth(key.value(), depth + 1);
    if (auto* e = std::get_if<PyError>(&k)) return std::move(*e);
    auto val = to_py_depth(value, depth + 1);
    if (auto* e = std::get_if<PyError>(&val)) return std::move(*e);
    // Unlike the list slot above, PyDict_SetItem takes references of its own, so `k` and `val`
    // still release theirs. It fails for an unhashable key, and when two keys are equal to Python
    // the later value wins.
    if (PyDict_SetItem(dict.get(), std::get<PyRef>(k).get(), std::get<PyRef>(val).get()) < 0)
      return fetch_error();
  }
  return dict;
}

// Needs the lock. Lists and maps are only read here and no Python code
// runs while they are walked, so their elements stay put.
Result<PyRef> to_py_depth(const Value& v, int depth) {
  // The outermost value has depth 0, so one at depth 256 still converts and one at 257 is refused.
  // Without the limit a list that contains itself would recurse until the stack ran out.
  if (depth > kMaxPyDepth) return plain_error(msg::kTooDeepOrCyclic);
  switch (v.tag()) {
    case Value::Int:
      return made(PyLong_FromLongLong(v.as_int()));
    case Value::Float:
      return made(PyFloat_FromDouble(v.as_float()));
    case Value::Bool:
      return PyRef::borrow(v.as_bool() ? Py_True : Py_False);
    case Value::Str: {
      const std::string_view s = v.text();
      // With "replace", malformed bytes become U+FFFD instead of raising.
      return made(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    }
    case Value::None:
      return PyRef::borrow(Py_None);
    case Value::Py:
      // The very object is passed on, with one more reference, so identity and later mutations are
      // seen on both sides.
      return PyRef::borrow(object_of(v));
    case Value::List:
      return list_to_py(v, depth);
    case Value::Map:
      return map_to_py(v, depth);
    default:
      return plain_error("cannot pass " + render(v) + " to python");
  }
}

[[gnu::cold]] PyError unconvertible(const ConvTarget& target) {
  return plain_error("cannot convert py to " + std::string(target.name));
}

Out to_out(Result<PyRef> r) {
  if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
  return py_value(std::move(std::get<PyRef>(r)));
}

// The usual results, Python's own int, float, bool and str where that
// kind is wanted, convert in place: no generic protocol and no copy of the
// text besides the value's own.
std::optional<Value> exact_scalar(ConvTarget::Kind kind, PyObject* o) {
  // The checks are for the exact type, so subclasses take the general path. True is such a case:
  // bool derives from int, so a wanted Int does not accept it here.
  switch (kind) {
    case ConvTarget::Kind::Float:
      if (PyFloat_CheckExact(o)) return Value::flt(PyFloat_AS_DOUBLE(o));
      break;
    case ConvTarget::Kind::Int:
      if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(o, &overflow);
        // An int beyond 64 bits, such as 2**63, sets `overflow` and leaves no exception pending,
        // so falling through needs no clearing. A result of -1 with no overflow is a real -1.
        if (overflow == 0) return Value::integer(v);  // the error comes from the general path
      }
      break;
    case ConvTarget::Kind::Bool:
      if (o == Py_True || o == Py_False) return Value::boolean(o == Py_True);
      break;
    case ConvTarget::Kind::Str:
      if (PyUnicode_CheckExact(o)) {
        Py_ssize_t n = 0;
        // The UTF-8 buffer belongs to the str object, so it must be used while `o` is alive.
        const char* u = PyUnicode_AsUTF8AndSize(o, &n);
        if (u != nullptr && str_fits(static_cast<uint64_t>(n)))
          return Value::str(std::string_view(u, static_cast<size_t>(n)));
        PyErr_Clear();  // lone surrogates, or too long: the general path says which
      }
      break;
    case ConvTarget::Kind::Py:
      break;
  }
  return std::nullopt;
}

Out scalar(ConvTarget::Kind kind, PyObject* o) {
  // An empty result means only that the quick way does not apply, not that the conversion failed;
  // the switch below decides that.
  if (std::optional<Value> v = exact_scalar(kind, o)) return std::move(*v);
  switch (kind) {
    case ConvTarget::Kind::Int: {
      auto r = as_int(o);
      if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
      return Value::integer(std::get<int64_t>(r));
    }
    case ConvTarget::Kind::Float: {
      auto r = as_float(o);
      if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
      return Value::flt(std::get<double>(r));
    }
    case ConvTarget::Kind::Bool: {
      auto r = as_bool(o);
      if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
      return Value::boolean(std::get<bool>(r));
    }
    case ConvTarget::Kind::Str: {
      auto r = as_str(o);
      if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
      return Value::str(std::move(std::get<std::string>(r)));
    }
    case ConvTarget::Kind::Py:
      // borrow adds a reference, so the new handle stays good after the caller drops its own.
      return py_value(PyRef::borrow(o));
  }
  __builtin_unreachable();
}

// Accepts whatever Python can iterate, not just lists: a str "ab" gives two items and a dict gives
// its keys. The first item that does not convert ends the walk, and the items gathered so far are
// discarded.
Out extract_list(ConvTarget::Kind kind, PyObject* o) {
  PyRef it = PyRef::steal(PyObject_GetIter(o));
  if (!it) return fetch_error();
  ValueArray items;
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    Out v = scalar(kind, item.get());
    if (auto* e = std::get_if<PyError>(&v)) return std::move(*e);
    items.push_back(std::move(std::get<Value>(v)));
  }
  // PyIter_Next returns null both at the end and when the iterator raises; only the pending
  // exception tells them apart. Without this check a failing iterator would yield a shortened
  // list.
  if (PyErr_Occurred()) return fetch_error();
  return Value::list(std::move(items));
}

// Converted arguments, owned; no allocation for the usual handful.
class ArgList {
 public:
  // `n` is a fixed capacity that push does not check, so callers size the list by the argument
  // count and push once per argument. Eight arguments fit inline; a ninth moves the whole array to
  // the heap.
  explicit ArgList(size_t n) {
    if (n > kInline) heap_ = std::make_unique<PyObject*[]>(n);
    data_ = n > kInline ? heap_.get() : inline_;
  }
  ~ArgList() {
    // Only the slots filled so far are released, which covers a push that failed midway. The lock
    // must still be held, so an ArgList has to be declared after the GilGuard, to be destroyed
    // before it.
    for (size_t i = 0; i < size_; ++i) Py_DECREF(data_[i]);
  }
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;

  // Converts `v` and appends it; the error when it cannot be converted.
  // Numbers and Python objects, the usual arguments, skip the general walk.
  std::optional<PyError> push(const Value& v) {
    PyObject* o;
    switch (v.tag()) {
      case Value::Int:
        // PyLong_FromLong takes a long; on a platform where that is narrower than 64 bits the
        // value would be cut, so the build stops instead.
        static_assert(sizeof(long) == sizeof(int64_t));
        o = PyLong_FromLong(v.as_int());
        break;
      case Value::Float:
        o = PyFloat_FromDouble(v.as_float());
        break;
      case Value::Py:
        o = object_of(v);
        // object_of only lends the object, while the destructor drops one reference per slot.
        Py_INCREF(o);
        break;
      default: {
        auto r = to_py_depth(v, 0);
        if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
        o = std::get<PyRef>(r).release();
      }
    }
    // Reached with null only from the two number constructors, which then have an exception
    // pending.
    if (o == nullptr) return fetch_error();
    data_[size_++] = o;
    return std::nullopt;
  }
  // The span points into this object, so it must not outlive it, and it does not cover arguments
  // pushed later.
  std::span<PyObject* const> view() const { return {data_, size_}; }

 private:
  static constexpr size_t kInline = 8;
  PyObject* inline_[kInline];
  std::unique_ptr<PyObject*[]> heap_;
  PyObject** data_;
  size_t size_ = 0;
};

// Needs the lock. Positional arguments convert left to right, then the
// keyword values in order; the first failure is returned and nothing is
// called.
Out call_converted(PyObject* fn, std::span<const Value> args,
                   std::span<const std::pair<Sym, Value>> keywords) {
  ArgList positional(args.size());
  for (const Value& a : args)
    if (auto e = positional.push(a)) return std::move(*e);
  KeywordArgs named;
  for (const auto& [name, value] : keywords) {
    auto o = to_py_depth(value, 0);
    if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
    named.emplace_back(name, std::move(std::get<PyRef>(o)));
  }
  // `positional` and `named` own the converted arguments until the call has returned.
  return to_out(py::call(fn, positional.view(), named));
}

}  // namespace

// The strings are moved out of `e`; the other fields of the error value keep their defaults.
ErrVal to_errval(PyError e) {
  ErrVal v;
  v.msg = std::move(e.msg);
  v.pytype = std::move(e.pytype);
  v.traceback = std::move(e.traceback);
  return v;
}

ConvTarget ConvTarget::named(std::string_view type, bool list) {
  using K = ConvTarget::Kind;
  static const std::pair<std::string_view, K> kinds[] = {
      {"int", K::Int}, {"float", K::Float}, {"bool", K::Bool}, {"str", K::Str}, {"py", K::Py}};
  ConvTarget t{std::nullopt, list, type};
  // "py" counts only as an element type: named("py", true) gives Kind::Py, while named("py",
  // false) leaves `kind` empty, as does an unknown name. Such a target is refused later by
  // extract, with `name` in the message.
  for (auto [name, kind] : kinds)
    if (type == name && (list || kind != K::Py)) t.kind = kind;
  return t;
}

Out to_py_handle(const Value& v) {
  // Must come before the GilGuard, since there is no lock to take until an interpreter exists.
  init();
  GilGuard gil;
  return to_out(to_py_depth(v, 0));
}

Out extract(const ConvTarget& target, const Value& py) {
  // Checked before the lock is taken, and it is what makes the dereferences of `target.kind` below
  // valid.
  if (!target.kind) return unconvertible(target);
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(py, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  // Borrowed from `o`, which lives to the end of the function and so past the conversion.
  PyObject* obj = std::get<PyRef>(o).get();
  return target.list ? extract_list(*target.kind, obj) : scalar(*target.kind, obj);
}

Out call(const Value& callee, std::span<const Value> args,
         std::span<const std::pair<Sym, Value>> keywords) {
  GilGuard gil;
  ProgramFrame frame;
  auto fn = to_py_depth(callee, 0);
  if (auto* e = std::get_if<PyError>(&fn)) return std::move(*e);
  // The callee's reference stays in `fn` for the whole call, even if the call drops the last one
  // held elsewhere.
  return call_converted(std::get<PyRef>(fn).get(), args, keywords);
}

Out call_method(const Value& obj, Sym name, std::span<const Value> args,
                std::span<const std::pair<Sym, Value>> keywords) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  // Looked up before the arguments are converted, so a missing attribute is reported even when an
  // argument could not be converted either.
  auto method = py::getattr(std::get<PyRef>(o).get(), name);
  if (auto* e = std::get_if<PyError>(&method)) return std::move(*e);
  return call_converted(std::get<PyRef>(method).get(), args, keywords);
}

std::optional<PyError> call_method_extract(const Value& obj, Sym name, std::span<const Value> args,
                                           const ConvTarget& target, Value& out) {
  if (!target.kind) return unconvertible(target);
  GilGuard gil;
  ProgramFrame frame;
  // A py receiver, the usual case, is used without a reference of its own:
  // the caller's value holds it for the whole call.
  PyRef converted;
  PyObject* o;
  if (obj.is(Value::Py)) {
    o = object_of(obj);
  } else {
    auto r = to_py_depth(obj, 0);
    if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
    converted = std::move(std::get<PyRef>(r));
    o = converted.get();
  }
  PyRef method = PyRef::steal(attr_of(o, name));
  if (!method) return fetch_error();
  ArgList positional(args.size());
  for (const Value& a : args)
    if (auto e = positional.push(a)) return std::move(*e);
  const auto argv = positional.view();
  // The null last argument means no keyword names; this path takes positional arguments only.
  PyRef result = PyRef::steal(PyObject_Vectorcall(method.get(), argv.data(), argv.size(), nullptr));
  if (!result) return fetch_error();
  if (!target.list) {
    // The usual result goes straight to `out`, without passing through an Out variant. Lists and
    // inexact types go on to the general conversion below.
    if (std::optional<Value> v = exact_scalar(*target.kind, result.get())) {
      out = std::move(*v);
      return std::nullopt;
    }
  }
  Out r =
      target.list ? extract_list(*target.kind, result.get()) : scalar(*target.kind, result.get());
  if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
  out = std::move(std::get<Value>(r));
  return std::nullopt;
}

Out getattr(const Value& obj, Sym name) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  // The raw object argument selects the overload for Python objects, so this is not a recursive
  // call; the same holds for the other py:: calls below that share a name with their caller.
  return to_out(py::getattr(std::get<PyRef>(o).get(), name));
}

std::optional<PyError> setattr(const Value& obj, Sym name, const Value& v) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  auto value = to_py_depth(v, 0);
  if (auto* e = std::get_if<PyError>(&value)) return std::move(*e);
  return py::setattr(std::get<PyRef>(o).get(), name, std::get<PyRef>(value).get());
}

Out index(const Value& obj, const Value& key) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  auto k = to_py_depth(key, 0);
  if (auto* e = std::get_if<PyError>(&k)) return std::move(*e);
  return to_out(getitem(std::get<PyRef>(o).get(), std::get<PyRef>(k).get()));
}

std::optional<PyError> setitem(const Value& obj, const Value& key, const Value& v) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  auto k = to_py_depth(key, 0);
  if (auto* e = std::get_if<PyError>(&k)) return std::move(*e);
  auto value = to_py_depth(v, 0);
  if (auto* e = std::get_if<PyError>(&value)) return std::move(*e);
  return py::setitem(std::get<PyRef>(o).get(), std::get<PyRef>(k).get(),
                     std::get<PyRef>(value).get());
}

Out binop(BinOp op, const Value& left, const Value& right) {
  GilGuard gil;
  ProgramFrame frame;
  // Both sides are converted whatever their kind, so 2 + x with a py `x` reaches Python as two
  // objects and Python's own operator rules apply. The left side's conversion error is reported
  // first.
  auto l = to_py_depth(left, 0);
  if (auto* e = std::get_if<PyError>(&l)) return std::move(*e);
  auto r = to_py_depth(right, 0);
  if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
  return to_out(py::binop(op, std::get<PyRef>(l).get(), std::get<PyRef>(r).get()));
}

Out iter(const Value& obj) {
  GilGuard gil;
  ProgramFrame frame;
  auto o = to_py_depth(obj, 0);
  if (auto* e = std::get_if<PyError>(&o)) return std::move(*e);
  return to_out(py::iter(std::get<PyRef>(o).get()));
}

Out next(const Value& iterator) {
  GilGuard gil;
  ProgramFrame frame;
  // `iterator` must already be a Value::Py, as made by iter; it is not converted here, and
  // object_of does not check.
  auto item = py::next(object_of(iterator));
  if (auto* e = std::get_if<PyError>(&item)) return std::move(*e);
  PyRef& o = std::get<PyRef>(item);
  // An empty reference without an error marks the end. An item that is None is a real object and
  // comes back as a Value::Py, so it cannot be mistaken for the end.
  if (!o) return Value::unit();
  return py_value(std::move(o));
}

std::optional<PyError> enter(const Value& manager) {
  GilGuard gil;
  ProgramFrame frame;
  // `manager` must be a Value::Py, here and in exit, because object_of reads it unconverted.
  return py::enter(object_of(manager));
}

std::variant<bool, PyError> exit(const Value& manager, std::optional<std::string_view> failure) {
  GilGuard gil;
  ProgramFrame frame;
  auto r = py::exit(object_of(manager), failure);
  if (auto* e = std::get_if<PyError>(&r)) return std::move(*e);
  return std::get<bool>(r);
}

std::string display(const Value& py) {
  GilGuard gil;
  ProgramFrame frame;
  return str_or_placeholder(object_of(py));
}

Value none_value() { return none().into_value(); }

}  // namespace kelvo::py
