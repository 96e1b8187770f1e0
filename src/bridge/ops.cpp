#include "bridge/ops.h"

#include "base/messages.h"
#include "base/symbols.h"
#include "runtime/budget.h"

namespace kelvo::py {

namespace {

// What the bridge keeps per name: its interned Python str, and the last
// entry a plain module's namespace gave for it. A dict's version tag
// changes on every change to the dict and is never shared by two dicts,
// the one made in the place of a freed one included, so while the module's
// namespace still shows the tag seen at the lookup, the entry found then
// is still its entry and still held by it.
struct NameEntry {
  PyObject* str = nullptr;
  bool plain = false;  // no leading underscore: a module reads it from its namespace
#if PY_VERSION_HEX < 0x030C0000
  PyObject* dict = nullptr;
  uint64_t version = 0;
  PyObject* value = nullptr;  // borrowed from `dict`
#endif
};

// Indexed by symbol; guarded by the lock and kept for the life of the
// process. Python code may run during a lookup and ask for new names, so
// no reference into it is held across one.
std::vector<NameEntry> g_names;

[[gnu::noinline]] NameEntry* new_entry(Sym name) {
  if (name >= g_names.size()) g_names.resize(name + 1);
  NameEntry& e = g_names[name];
  e.str = PyUnicode_InternFromString(sym_text(name).c_str());
  if (e.str == nullptr) return nullptr;
  e.plain = PyUnicode_GET_LENGTH(e.str) > 0 && PyUnicode_READ_CHAR(e.str, 0) != '_';
  return &e;
}

inline NameEntry* entry_of(Sym name) {
  if (name < g_names.size() && g_names[name].str != nullptr) [[likely]]
    return &g_names[name];
  return new_entry(name);
}

// The module's own entry for the name, a new reference; null without an
// exception when it has none (or no namespace yet), null with one when the
// lookup failed. Only for a plain module, whose namespace sits where its
// type's dict offset says.
PyObject* module_entry(PyObject* module, Sym name, PyObject* key) {
  PyObject* dict =
      *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(module) + PyModule_Type.tp_dictoffset);
  if (dict == nullptr) return nullptr;
#if PY_VERSION_HEX < 0x030C0000
  const uint64_t version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
  {
    const NameEntry& e = g_names[name];
    if (e.dict == dict && e.version == version) {
      Py_INCREF(e.value);
      return e.value;
    }
  }
#endif
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (found == nullptr) return nullptr;
  Py_INCREF(found);
#if PY_VERSION_HEX < 0x030C0000
  // A key's comparison may have run code that changed the dict: then the
  // entry is not remembered.
  if (reinterpret_cast<PyDictObject*>(dict)->ma_version_tag == version) {
    NameEntry& e = g_names[name];
    e.dict = dict;
    e.version = version;
    e.value = found;
  }
#endif
  return found;
}

}  // namespace

PyObject* name_of(Sym name) {
  NameEntry* e = entry_of(name);
  return e ? e->str : nullptr;
}

PyObject* attr_of(PyObject* o, Sym name) {
  NameEntry* e = entry_of(name);
  if (e == nullptr) return nullptr;
  PyObject* key = e->str;
  // A plain module's attribute straight from its namespace: the module
  // type's own attributes, the only ones that could take precedence, are
  // all named with underscores, and so are the hooks a module may define.
  if (PyModule_CheckExact(o) && e->plain) {
    if (PyObject* found = module_entry(o, name, key)) return found;
    if (PyErr_Occurred()) return nullptr;
  }
  return PyObject_GetAttr(o, key);
}

namespace {

Result<PyRef> checked(PyObject* result) {
  if (result == nullptr) return fetch_error();
  return PyRef::steal(result);
}

std::optional<PyError> failed_if(int rc) {
  if (rc < 0) return fetch_error();
  return std::nullopt;
}

}  // namespace

PyError plain_error(std::string msg) { return PyError{std::move(msg), {}, {}}; }

Result<PyRef> call(PyObject* callee, std::span<PyObject* const> args, const KeywordArgs& kwargs) {
  if (kwargs.empty())
    return checked(PyObject_Vectorcall(callee, args.data(), args.size(), nullptr));
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return fetch_error();
  for (const auto& [name, value] : kwargs) {
    PyObject* key = name_of(name);
    if (key == nullptr || PyDict_SetItem(dict.get(), key, value.get()) < 0) return fetch_error();
  }
  return checked(PyObject_VectorcallDict(callee, args.data(), args.size(), dict.get()));
}

Result<PyRef> getattr(PyObject* o, Sym name) { return checked(attr_of(o, name)); }

std::optional<PyError> setattr(PyObject* o, Sym name, PyObject* value) {
  PyObject* key = name_of(name);
  if (key == nullptr) return fetch_error();
  return failed_if(PyObject_SetAttr(o, key, value));
}

Result<PyRef> getitem(PyObject* o, PyObject* key) { return checked(PyObject_GetItem(o, key)); }

std::optional<PyError> setitem(PyObject* o, PyObject* key, PyObject* value) {
  return failed_if(PyObject_SetItem(o, key, value));
}

Result<PyRef> binop(BinOp op, PyObject* l, PyObject* r) {
  switch (op) {
    case BinOp::Add:
      return checked(PyNumber_Add(l, r));
    case BinOp::Sub:
      return checked(PyNumber_Subtract(l, r));
    case BinOp::Mul:
      return checked(PyNumber_Multiply(l, r));
    case BinOp::Div:
      return checked(PyNumber_TrueDivide(l, r));
    case BinOp::Rem:
      return checked(PyNumber_Remainder(l, r));
    case BinOp::MatMul:
      return checked(PyNumber_MatrixMultiply(l, r));
    case BinOp::Eq:
      return checked(PyObject_RichCompare(l, r, Py_EQ));
    case BinOp::Ne:
      return checked(PyObject_RichCompare(l, r, Py_NE));
    case BinOp::Lt:
      return checked(PyObject_RichCompare(l, r, Py_LT));
    case BinOp::Le:
      return checked(PyObject_RichCompare(l, r, Py_LE));
    case BinOp::Gt:
      return checked(PyObject_RichCompare(l, r, Py_GT));
    case BinOp::Ge:
      return checked(PyObject_RichCompare(l, r, Py_GE));
    case BinOp::And:
    case BinOp::Or:
      break;
  }
  return plain_error("&& and || need bool, not py");
}

Result<PyRef> iter(PyObject* o) { return checked(PyObject_GetIter(o)); }

Result<PyRef> next(PyObject* iterator) {
  // PyIter_Next clears StopIteration, subclasses included, and reports
  // the end as null without an exception.
  PyObject* item = PyIter_Next(iterator);
  if (item == nullptr && PyErr_Occurred()) return fetch_error();
  return PyRef::steal(item);
}

std::optional<PyError> enter(PyObject* manager) {
  PyRef result = PyRef::steal(PyObject_CallMethod(manager, "__enter__", nullptr));
  if (!result) return fetch_error();
  return std::nullopt;
}

Result<bool> exit(PyObject* manager, std::optional<std::string_view> failure) {
  PyRef method = PyRef::steal(PyObject_GetAttrString(manager, "__exit__"));
  if (!method) return fetch_error();
  PyRef exc;
  if (failure) {
    exc = kelvo_error(*failure);
    if (!exc) return fetch_error();
  }
  PyObject* type = exc ? reinterpret_cast<PyObject*>(Py_TYPE(exc.get())) : Py_None;
  PyObject* value = exc ? exc.get() : Py_None;
  PyRef result =
      PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), type, value, Py_None, nullptr));
  if (!result) return fetch_error();
  return as_bool(result.get());
}

Result<int64_t> as_int(PyObject* o) {
  static_assert(sizeof(long) == sizeof(int64_t), "the overflow message names C long");
  long v = PyLong_AsLong(o);
  if (v == -1 && PyErr_Occurred()) return fetch_error();
  return static_cast<int64_t>(v);
}

Result<double> as_float(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return fetch_error();
  return v;
}

Result<bool> as_bool(PyObject* o) {
  int v = PyObject_IsTrue(o);
  if (v < 0) return fetch_error();
  return v == 1;
}

// A str longer than a string may be faults as every other way of building
// one does; its length is known before anything is copied.
Result<std::string> as_str(PyObject* o) {
  PyRef s = PyRef::steal(PyObject_Str(o));
  if (!s) return fetch_error();
  const PyError too_large{msg::kStrTooLarge, "", "", true};
  Py_ssize_t n = 0;
  if (PyUnicode_AsUTF8AndSize(s.get(), &n) == nullptr)
    PyErr_Clear();
  else if (!str_fits(static_cast<uint64_t>(n)))
    return too_large;
  std::string text = text_of_str(s.get());
  if (!str_fits(text.size())) return too_large;
  return text;
}

}  // namespace kelvo::py
