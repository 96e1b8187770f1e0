/*
 * Checks how values pass between the native runtime and Python, in both directions, and how calls,
 * attributes, operators, iteration and context managers behave on them. Python expressions become
 * py values through eval, go through the function under test, and come out as one line of text
 * from show, so a table can list results and errors side by side. The namespace behind eval lives
 * as long as the process, so a class attribute set in one call can be read back in a later one.
 * The helpers take the lock themselves, and the test bodies hold none.
 */
#include <gtest/gtest.h>

#include "bridge/convert.h"
#include "bridge/pyref.h"
#include "bridge/python.h"
#include "base/symbols.h"
#include "runtime/render.h"

namespace kelvo::py {
namespace {

// A py value made by evaluating a Python expression over a few helpers.
Value eval(const char* expr) {
  // Python has to be running before the lock is requested and before the namespace below is built.
  init();
  GilGuard gil;
  // Built on the first call and kept for the rest of the process. The initializer runs Python
  // code, so it must come after the guard above.
  static PyObject* ns = [] {
    PyObject* d = PyDict_New();
    // Gives the expressions their built-in names, such as sorted and range. The dictionary takes
    // its own reference to the borrowed result.
    PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins());
    PyRef done =
        PyRef::steal(PyRun_String("class Bad:\n"
                                  "    def __str__(self): raise ValueError('no str')\n"
                                  "class Manager:\n"
                                  "    seen = None\n"
                                  "    def __enter__(self): return self\n"
                                  "    def __exit__(self, t, v, tb):\n"
                                  "        Manager.seen = (t.__name__, str(v)) if t else None\n"
                                  "        return False\n",
                                  Py_file_input, d, d));
    // EXPECT and not ASSERT, because ASSERT returns void and this lambda returns a pointer.
    EXPECT_TRUE(done);
    return d;
  }();
  // Py_eval_input accepts a single expression and yields its value; a statement here would be a
  // syntax error.
  PyRef r = PyRef::steal(PyRun_String(expr, Py_eval_input, ns, ns));
  EXPECT_TRUE(r) << expr;
  return share(std::move(r)).into_value();
}

// The cast is unchecked, so the value must be a py value; show tests for that before it calls
// this.
std::string repr(const Value& v) {
  GilGuard gil;
  PyRef s = PyRef::steal(PyObject_Repr(static_cast<PyHandle*>(v.shared_obj())->get()));
  return text_of_str(s.get());
}

// "py REPR", "native RENDERING" or "error MESSAGE".
std::string show(const Out& out) {
  if (auto* e = std::get_if<PyError>(&out)) return "error " + e->msg;
  const Value& v = std::get<Value>(out);
  return v.is(Value::Py) ? "py " + repr(v) : "native " + render(v);
}

// Wraps 1 in the given number of lists: nested(0) is 1 and nested(2) is [[1]].
Value nested(int levels) {
  Value v = Value::integer(1);
  for (int i = 0; i < levels; ++i) v = Value::list({v});
  return v;
}

TEST(PythonConvert, NativeToPython) {
  ValueMap m;
  // The expected text further down lists the keys in this insertion order, and shows that the
  // booleans stay True and False beside the integer key 7.
  m.insert({*MapKey::from_value(Value::boolean(true)), Value::str("t")});
  m.insert({*MapKey::from_value(Value::boolean(false)), Value::flt(0.5)});
  m.insert({*MapKey::from_value(Value::integer(7)), Value::list({Value::none()})});
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value::list({Value::integer(-3), Value::flt(2.5), Value::str("é"), Value::boolean(true)}),
       "py [-3, 2.5, 'é', True]"},
      {Value::map(m), "py {True: 't', False: 0.5, 7: [None]}"},
      {eval("(1, 2)"), "py (1, 2)"},
      {Value::tuple({Value::integer(1), Value::integer(2)}), "error cannot pass 1, 2 to python"},
      {Value::list({Value::func_zero()}), "error cannot pass fn to python"},
      {Value::list({Value::unit()}), "error cannot pass () to python"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(to_py_handle(c.v)), c.want);

  // 256 lists around the 1 are the deepest value accepted, and one more is refused. Comparing six
  // characters avoids spelling out all the brackets.
  EXPECT_EQ(show(to_py_handle(nested(256))).substr(0, 6), "py [[[");
  EXPECT_EQ(show(to_py_handle(nested(257))), "error value too deep or cyclic");
  Value cyclic = Value::list({});
  // The list now contains itself, so a walk without a depth limit would never end.
  cyclic.items().push_back(cyclic);
  EXPECT_EQ(show(to_py_handle(cyclic)), "error value too deep or cyclic");
  // Breaks the self-reference before the value goes out of scope.
  cyclic.items().clear();
}

TEST(PythonConvert, PythonToNative) {
  struct Case {
    // The flag in named asks for a list: with true the source is iterated and each item converted
    // to the named type, so range(3) gives [0, 1, 2]. One item that fails, such as 2.5 for int,
    // fails the whole conversion.
    ConvTarget target;
    const char* expr;
    const char* want;
  };
  const Case cases[] = {
      {ConvTarget::named("int", false), "2**40", "native 1099511627776"},
      {ConvTarget::named("int", false), "'3'",
       "error TypeError: 'str' object cannot be interpreted as an integer"},
      {ConvTarget::named("float", false), "7", "native 7"},
      {ConvTarget::named("bool", false), "[]", "native false"},
      {ConvTarget::named("str", false), "[1, 'a']", "native [1, 'a']"},
      {ConvTarget::named("str", false), "Bad()", "error ValueError: no str"},
      {ConvTarget::named("int", true), "range(3)", "native [0, 1, 2]"},
      {ConvTarget::named("int", true), "[1, 2.5, 3.5]",
       "error TypeError: 'float' object cannot be interpreted as an integer"},
      {ConvTarget::named("str", true), "{'k': 1}", "native [k]"},
      {ConvTarget::named("py", true), "(None, 1)", "native [None, 1]"},
      {ConvTarget::named("int", true), "5", "error TypeError: 'int' object is not iterable"},
      {ConvTarget::named("py", false), "1", "error cannot convert py to py"},
      {ConvTarget::named("Point", true), "[]", "error cannot convert py to Point"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(extract(c.target, eval(c.expr))), c.want) << c.expr;
}

TEST(PythonConvert, Operations) {
  // Already in descending order, so the [3, 1] expected below proves that reverse arrived: without
  // it sorted would give [1, 3].
  std::vector<Value> args = {Value::list({Value::integer(3), Value::integer(1)})};
  std::vector<std::pair<Sym, Value>> kw = {{intern("reverse"), Value::boolean(true)}};
  EXPECT_EQ(show(call(eval("sorted"), args, kw)), "py [3, 1]");
  EXPECT_EQ(show(call(eval("sorted"), std::vector<Value>{Value::func_zero()}, {})),
            "error cannot pass fn to python");
  EXPECT_EQ(
      show(call_method(eval("'a-b'"), intern("split"), std::vector<Value>{Value::str("-")}, {})),
      "py ['a', 'b']");
  // A missing method fails before its arguments are looked at.
  EXPECT_EQ(
      show(call_method(eval("'a'"), intern("nope"), std::vector<Value>{Value::func_zero()}, {})),
      "error AttributeError: 'str' object has no attribute 'nope'");

  Value ns = eval("__import__('types').SimpleNamespace()");
  // The setters return an optional error, so false means success.
  EXPECT_FALSE(setattr(ns, intern("x"), Value::integer(4)));
  EXPECT_EQ(show(getattr(ns, intern("x"))), "py 4");
  Value d = eval("{}");
  EXPECT_FALSE(setitem(d, Value::str("k"), Value::list({})));
  EXPECT_EQ(show(index(d, Value::str("k"))), "py []");
  EXPECT_EQ(show(index(d, Value::str("z"))), "error KeyError: 'z'");

  // One operand is native in each of these cases, on the left here and on the right in the next.
  EXPECT_EQ(show(binop(BinOp::Add, Value::integer(1), eval("2"))), "py 3");
  EXPECT_EQ(show(binop(BinOp::Lt, eval("2"), Value::flt(2.5))), "py True");
  // Refused even though both sides are true booleans, because one of them is a py value.
  EXPECT_EQ(show(binop(BinOp::Or, eval("True"), Value::boolean(true))),
            "error && and || need bool, not py");

  auto it = iter(eval("'ab'"));
  Value i = std::get<Value>(it);
  EXPECT_EQ(show(next(i)), "py 'a'");
  EXPECT_EQ(show(next(i)), "py 'b'");
  // The end of the iteration is the native unit value, which cannot be confused with a Python None
  // that an iterator yields; that would show as a py value.
  EXPECT_EQ(show(next(i)), "native ()");

  Value m = eval("Manager()");
  EXPECT_FALSE(enter(m));
  // The message reaches __exit__ as an exception, and its False result means the error is not
  // suppressed.
  EXPECT_EQ(std::get<bool>(exit(m, "it broke")), false);
  EXPECT_EQ(show(eval("Manager.seen")), "py ('Error', 'it broke')");
}

TEST(PythonConvert, RenderingAndErrors) {
  EXPECT_EQ(render(none_value()), "None");
  // Rendering uses str and not repr, so 'x' loses its quotes. A failing __str__ becomes a
  // placeholder here, while the conversion to str above reports it as an error.
  EXPECT_EQ(render(Value::list({eval("'x'"), eval("Bad()")})), "[x, <py>]");
  ErrVal e = to_errval(std::get<PyError>(binop(BinOp::Div, eval("1"), Value::integer(0))));
  EXPECT_EQ(e.msg, "ZeroDivisionError: division by zero");
  EXPECT_EQ(e.pytype, "ZeroDivisionError");
  EXPECT_EQ(e.origin, "");
  EXPECT_EQ(e.cause, nullptr);
}

}  // namespace
}  // namespace kelvo::py
