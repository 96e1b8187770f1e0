// Operations on Python objects, each returning its result or the error it
// produced; a Python exception is always fetched and cleared on the way
// out. These work on objects the caller has already converted, so every
// function here needs the caller to hold the interpreter lock (GilGuard)
// for the whole operation, conversions included.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/ast.h"
#include "bridge/pyref.h"

namespace kelvo::py {

template <class T>
using Result = std::variant<T, PyError>;

// A failure that is not a Python exception (empty pytype).
PyError plain_error(std::string msg);

using KeywordArgs = std::vector<std::pair<Sym, PyRef>>;

Result<PyRef> call(PyObject* callee, std::span<PyObject* const> args, const KeywordArgs& kwargs);

// Attribute and keyword names are symbols: each becomes a Python str once
// and is reused, as Python itself does for the names in its code.
Result<PyRef> getattr(PyObject* o, Sym name);
// The Python str of a name (borrowed, kept for the process); null with an
// exception pending when it cannot be made.
PyObject* name_of(Sym name);

// The attribute `name` of `o`, a new reference; null with an exception
// pending when reading it fails.
PyObject* attr_of(PyObject* o, Sym name);
std::optional<PyError> setattr(PyObject* o, Sym name, PyObject* value);
Result<PyRef> getitem(PyObject* o, PyObject* key);
std::optional<PyError> setitem(PyObject* o, PyObject* key, PyObject* value);

// Arithmetic, @ and comparisons; comparisons yield Python objects too.
Result<PyRef> binop(BinOp op, PyObject* left, PyObject* right);

Result<PyRef> iter(PyObject* o);
// The next item; an empty reference at the end (StopIteration and its
// subclasses end the iteration, any other exception is an error).
Result<PyRef> next(PyObject* iterator);

// Calls __enter__ and drops its result.
std::optional<PyError> enter(PyObject* manager);
// Calls __exit__ with (None, None, None), or with a kelvo.Error carrying
// `failure` when the body failed. True when __exit__ asks to suppress.
Result<bool> exit(PyObject* manager, std::optional<std::string_view> failure);

// The scalar conversions out of Python.
Result<int64_t> as_int(PyObject* o);
Result<double> as_float(PyObject* o);
Result<bool> as_bool(PyObject* o);
Result<std::string> as_str(PyObject* o);

}  // namespace kelvo::py
