// Crossings between the interpreter's values and Python objects, and the
// operations the interpreter performs on `py` values. Each function takes
// the interpreter lock for its whole duration, converts native operands
// (so either side of an operator may be native), and returns its result or
// the error it produced; nothing here faults or leaves an exception
// pending. The interpreter decides whether an error becomes an error value
// or a fault.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/handle.h"
#include "runtime/value.h"

namespace kelvo::py {

// A value (usually a `Value::Py`) or the error that replaced it.
using Out = std::variant<Value, PyError>;

// The error value a bridge failure becomes.
ErrVal to_errval(PyError e);

// What a conversion from a py value produces.
struct ConvTarget {
  enum class Kind : uint8_t { Int, Float, Bool, Str, Py };
  std::optional<Kind> kind;  // empty: a target that cannot be converted
  bool list = false;         // a list of `kind`
  // The type name, for an unconvertible target; it outlives the target.
  std::string_view name;

  // The target of a conversion to the named type, or to a list of it.
  static ConvTarget named(std::string_view type, bool list);
};

// The native value as a Python object, as a `Value::Py`. Starts the
// interpreter when nothing did. Fails for values Python cannot hold and for
// lists and maps nested more than 256 levels (or cyclic).
Out to_py_handle(const Value& v);

// A py value converted to a native value.
Out extract(const ConvTarget& target, const Value& py);

// Calls the py value with positional and keyword arguments.
Out call(const Value& callee, std::span<const Value> args,
         std::span<const std::pair<Sym, Value>> keywords);

// A method call in one operation: the attribute `name` of `obj`, called.
// When reading the attribute fails nothing is converted or called.
Out call_method(const Value& obj, Sym name, std::span<const Value> args,
                std::span<const std::pair<Sym, Value>> keywords);

// `call_method` and `extract` of its result in one operation, for a
// conversion of a method call's result: the intermediate object never
// leaves Python. The converted value goes to `out`; a failure is returned
// instead and leaves `out` alone.
std::optional<PyError> call_method_extract(const Value& obj, Sym name,
                                           std::span<const Value> args, const ConvTarget& target,
                                           Value& out);

Out getattr(const Value& obj, Sym name);
std::optional<PyError> setattr(const Value& obj, Sym name, const Value& v);
Out index(const Value& obj, const Value& key);
std::optional<PyError> setitem(const Value& obj, const Value& key, const Value& v);

// Arithmetic, @ and comparisons with a py value on either side; the
// result is always a `Value::Py`.
Out binop(BinOp op, const Value& left, const Value& right);

// An iterator over the py value, as a `Value::Py`.
Out iter(const Value& obj);
// The next item as a `Value::Py`; `Value::Unit` at the end.
Out next(const Value& iterator);

// Context managers: __enter__, and __exit__ with the failure message of
// the body (a kelvo.Error) or without one. True when __exit__ suppresses.
std::optional<PyError> enter(const Value& manager);
std::variant<bool, PyError> exit(const Value& manager, std::optional<std::string_view> failure);

// The text of a py value, "<py>" when str() raises; the rendering of
// `Value::Py` everywhere.
std::string display(const Value& py);

// None as a `Value::Py`, the zero value of py.
Value none_value();

}  // namespace kelvo::py
