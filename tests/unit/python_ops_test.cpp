/*
 * Exercises the Python operations directly on object pointers, with no native values to convert.
 * The fixture starts Python, takes the lock and defines small helper classes, and it holds the
 * lock through the whole test body, as the raw API calls there require. Results are turned into
 * text by repr, which folds errors and the end of an iteration into the same string form. After
 * each test the fixture checks that no Python error was left pending, then drops its objects
 * before it gives up the lock.
 */
#include <gtest/gtest.h>

#include "bridge/ops.h"
#include "bridge/python.h"
#include "base/symbols.h"

namespace kelvo::py {
namespace {

// Python fixtures shared by the cases: evaluated once per test under the lock.
class PythonOps : public testing::Test {
 protected:
  void SetUp() override {
    init();
    // Taken here and not when the fixture is constructed, because Python may not be running before
    // init.
    gil_.emplace();
    ns_ = PyRef::steal(PyDict_New());
    PyDict_SetItemString(ns_.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef done = PyRef::steal(PyRun_String(
        "class Stop(StopIteration): pass\n"
        "class Items:\n"
        "    def __init__(self, fail): self.n, self.fail = 0, fail\n"
        "    def __iter__(self): return self\n"
        "    def __next__(self):\n"
        "        self.n += 1\n"
        "        if self.n > 2: raise (ValueError('third') if self.fail else Stop())\n"
        "        return self.n\n"
        "class Manager:\n"
        "    def __init__(self, suppress): self.suppress, self.seen = suppress, None\n"
        "    def __enter__(self): return self\n"
        "    def __exit__(self, t, v, tb):\n"
        "        self.seen = (t.__module__ + '.' + t.__name__, str(v), tb) if t else None\n"
        "        return self.suppress\n"
        "class Bag: pass\n",
        Py_file_input, ns_.get(), ns_.get()));
    // A fatal failure in SetUp makes the test body be skipped, so no case runs against a
    // half-built namespace.
    ASSERT_TRUE(done);
  }
  void TearDown() override {
    // An operation that reports an error must also clear it from the interpreter, or the next
    // Python call could fail for an unrelated reason.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // Dropping the namespace releases Python references, which needs the lock, so it comes before
    // the reset below.
    ns_ = PyRef();
    gil_.reset();
  }

  // The caller owns the result. In eval("1").get() the temporary lives until the end of the full
  // expression, long enough for the call it is passed to, but the pointer must not be kept after
  // that.
  PyRef eval(const char* expr) {
    PyRef r = PyRef::steal(PyRun_String(expr, Py_eval_input, ns_.get(), ns_.get()));
    EXPECT_TRUE(r) << expr;
    return r;
  }

  std::string repr(const Result<PyRef>& r) {
    if (auto* e = std::get_if<PyError>(&r)) return "error " + e->msg;
    const PyRef& o = std::get<PyRef>(r);
    // A result that holds a null reference is neither an error nor a value: next uses it for an
    // exhausted iterator.
    if (!o) return "end";
    PyRef s = PyRef::steal(PyObject_Repr(o.get()));
    return text_of_str(s.get());
  }

  // Optional so that the lock can be taken after start-up and released at a chosen point in
  // TearDown.
  std::optional<GilGuard> gil_;
  PyRef ns_;
};

TEST_F(PythonOps, CallsWithKeywords) {
  PyRef list = eval("[3, 1, 2]");
  // The array holds plain pointers and owns nothing, so list has to outlive the calls that use it.
  PyObject* args[] = {list.get()};
  KeywordArgs kw;
  kw.emplace_back(intern("reverse"), eval("True"));
  EXPECT_EQ(repr(call(eval("sorted").get(), args, kw)), "[3, 2, 1]");
  EXPECT_EQ(repr(call(eval("sorted").get(), args, {})), "[1, 2, 3]");
  KeywordArgs bad;
  bad.emplace_back(intern("nope"), eval("1"));
  // The message names sort() because sorted passes its keywords on to the list method.
  EXPECT_EQ(repr(call(eval("sorted").get(), args, bad)),
            "error TypeError: 'nope' is an invalid keyword argument for sort()");
}

TEST_F(PythonOps, AttributesAndItems) {
  PyRef bag = eval("Bag()");
  EXPECT_FALSE(setattr(bag.get(), intern("x"), eval("5").get()));
  EXPECT_EQ(repr(getattr(bag.get(), intern("x"))), "5");
  EXPECT_EQ(repr(getattr(bag.get(), intern("y"))),
            "error AttributeError: 'Bag' object has no attribute 'y'");

  PyRef d = eval("{}");
  EXPECT_FALSE(setitem(d.get(), eval("True").get(), eval("'t'").get()));
  EXPECT_EQ(repr(getitem(d.get(), eval("True").get())), "'t'");
  EXPECT_EQ(repr(getitem(d.get(), eval("'k'").get())), "error KeyError: 'k'");
  // Tuples are immutable, so this takes the error path of the setter.
  auto e = setitem(eval("()").get(), eval("0").get(), eval("1").get());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->msg, "TypeError: 'tuple' object does not support item assignment");
}

TEST_F(PythonOps, Operators) {
  struct Case {
    BinOp op;
    const char *left, *right, *want;
  };
  // The expected values follow Python's rules and not those of C++: 7 / 2 is 3.5, and -7 % 3 is 2
  // because the remainder takes the sign of the divisor.
  const Case cases[] = {
      {BinOp::Add, "'a'", "'b'", "'ab'"},
      {BinOp::Sub, "7", "10", "-3"},
      {BinOp::Mul, "[0]", "2", "[0, 0]"},
      {BinOp::Div, "7", "2", "3.5"},
      {BinOp::Div, "1", "0", "error ZeroDivisionError: division by zero"},
      {BinOp::Rem, "-7", "3", "2"},
      {BinOp::MatMul, "1", "2",
       "error TypeError: unsupported operand type(s) for @: 'int' and 'int'"},
      {BinOp::Eq, "1", "1.0", "True"},
      {BinOp::Ne, "1", "2", "True"},
      {BinOp::Lt, "'a'", "'b'", "True"},
      {BinOp::Le, "2", "1", "False"},
      {BinOp::Gt, "[2]", "[1]", "True"},
      {BinOp::Ge, "1", "'a'",
       "error TypeError: '>=' not supported between instances of 'int' and 'str'"},
      {BinOp::And, "True", "True", "error && and || need bool, not py"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(repr(binop(c.op, eval(c.left).get(), eval(c.right).get())), c.want) << c.left;
}

TEST_F(PythonOps, Iteration) {
  // Items yields 1 and 2, then raises on the third step. Stop is a subclass of StopIteration and
  // must still count as a normal end, while ValueError must come out as an error.
  for (bool fail : {false, true}) {
    PyRef items = eval(fail ? "Items(True)" : "Items(False)");
    auto it = iter(items.get());
    ASSERT_TRUE(std::holds_alternative<PyRef>(it));
    // Points into the result held by it, which must stay alive while the loop body uses i.
    PyObject* i = std::get<PyRef>(it).get();
    EXPECT_EQ(repr(next(i)), "1");
    EXPECT_EQ(repr(next(i)), "2");
    EXPECT_EQ(repr(next(i)), fail ? "error ValueError: third" : "end");
  }
  EXPECT_EQ(repr(iter(eval("3").get())), "error TypeError: 'int' object is not iterable");
}

TEST_F(PythonOps, ContextManagers) {
  for (bool suppress : {false, true}) {
    PyRef m = eval(suppress ? "Manager(True)" : "Manager(False)");
    EXPECT_FALSE(enter(m.get()));
    // Without a message __exit__ gets None for its exception type, so seen stays None. The
    // returned bool is still whatever the manager answered.
    auto clean = exit(m.get(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<bool>(clean));
    EXPECT_EQ(std::get<bool>(clean), suppress);
    EXPECT_EQ(repr(getattr(m.get(), intern("seen"))), "None");
    auto failed = exit(m.get(), "boom");
    EXPECT_EQ(std::get<bool>(failed), suppress);
    // The exception is of the class kelvo.Error and carries the message, but no traceback, since
    // it was not raised in Python code.
    EXPECT_EQ(repr(getattr(m.get(), intern("seen"))), "('kelvo.Error', 'boom', None)");
  }
  auto e = enter(eval("3").get());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pytype, "AttributeError");
}

TEST_F(PythonOps, Scalars) {
  EXPECT_EQ(std::get<int64_t>(as_int(eval("True").get())), 1);
  // The smallest value that fits in 64 bits. Its positive counterpart 2**63 is one past the
  // largest and must overflow instead of wrapping.
  EXPECT_EQ(std::get<int64_t>(as_int(eval("-(2**63)").get())), INT64_MIN);
  EXPECT_EQ(std::get<PyError>(as_int(eval("2**63").get())).msg,
            "OverflowError: Python int too large to convert to C long");
  EXPECT_EQ(std::get<PyError>(as_int(eval("1.5").get())).msg,
            "TypeError: 'float' object cannot be interpreted as an integer");
  EXPECT_EQ(std::get<double>(as_float(eval("3").get())), 3.0);
  EXPECT_EQ(std::get<PyError>(as_float(eval("'x'").get())).pytype, "TypeError");
  // Truth follows Python: an empty list is false, and [0] is true because it has an item.
  EXPECT_FALSE(std::get<bool>(as_bool(eval("[]").get())));
  EXPECT_TRUE(std::get<bool>(as_bool(eval("[0]").get())));
  // A lone surrogate has no UTF-8 form, so it is replaced by U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(std::get<std::string>(as_str(eval("'a\\udc80'").get())), "a\xef\xbf\xbd");
  EXPECT_EQ(std::get<std::string>(as_str(eval("(1, 'x')").get())), "(1, 'x')");
}

}  // namespace
}  // namespace kelvo::py
