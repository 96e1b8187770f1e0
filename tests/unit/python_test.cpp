/*
 * Tests the start-up of the embedded interpreter, imports, error translation and the handles that
 * native code holds on Python objects. Start-up takes effect once per process, so the tests that
 * depend on its settings or on being first run in a child process and report through its exit code
 * and standard error. The others share one interpreter, call init freely and take the lock around
 * raw API calls. Handles may be copied and dropped with or without the lock, and the later tests
 * check that the reference counts still come out right.
 */
#include "bridge/python.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bridge/pyref.h"
#include "helpers.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test_util::lookup;
using test_util::run_python;
using test_util::TempDir;

TEST(PythonStartup, VersionOfVersionString) {
  // The result keeps the first two numeric parts and drops patch level, suffix and build text, so
  // 3.11.0a1 gives 3.11. With a single number, that number is the whole version.
  const std::pair<const char*, const char*> cases[] = {
      {"3.10.12+ (heads/3.10:0123abc, Jun 1 2023) [GCC 12.2.0]", "3.10"},
      {"3.10.13 (main, Dec  1 2023, 10:00:00) [GCC 12.2.0]", "3.10"},
      {"3.11.0a1", "3.11"},
      {"3 (odd build)", "3"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(python_version_of(text), want) << text;
}

TEST(PythonStartup, VenvSitePackages) {
  TempDir venv;
  fs::create_directories(venv.path / "lib" / "python3.10" / "site-packages");
  // A directory under lib without site-packages inside must add nothing to the result.
  fs::create_directories(venv.path / "lib" / "empty");
  EXPECT_EQ(py::venv_site_packages(venv.path),
            std::vector<std::string>{(venv.path / "lib/python3.10/site-packages").string()});
  EXPECT_TRUE(py::venv_site_packages(venv.path / "missing").empty());
}

TEST(PythonStartup, LiteralsReadBackByPython) {
  // The literal is delimited by double quotes, so the double quote and the newline are escaped
  // while the apostrophe stays as it is.
  EXPECT_EQ(py::python_literal("a\"b\n'"), "\"a\\\"b\\n'\"");
  py::init();
  GilGuard gil;
  // A combining accent and a control character need escapes Python reads.
  for (const char* text : {"plain/path", "q\"uo\\te", "tab\tcr\rnl\n", "e\xcc\x81", "\x7f", "€"}) {
    // Round trip: Python parses the generated literal, and the text read back must equal the input
    // byte for byte.
    std::string src = "v = " + py::python_literal(text);
    PyRef ns = run_python(src.c_str());
    PyObject* v = lookup(ns, "v");
    // Stops here on a failed lookup, since the next line reads the object.
    ASSERT_NE(v, nullptr) << src;
    EXPECT_EQ(text_of_str(v), text) << src;
  }
}

// Start-up is once per process, so it runs in a child of its own.
TEST(PythonStartupDeathTest, VenvHidesBasePackages) {
  // In this style the child is a fresh run of the test binary and not a bare fork, so Python has
  // not been started in it by an earlier test. It also runs this body again and makes its own
  // directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir("kelvo-py");  // the name the check below looks for
  // The quote and the combining accent make start-up fail if the path is put into Python source
  // without escaping.
  fs::path venv = dir.path / "ve\"n\xcc\x81v";
  fs::path site = venv / "lib" / "python3.10" / "site-packages";
  fs::create_directories(site);
  fs::create_directories(venv / "bin");
  // An empty file is enough: the check compares sys.executable with this path and does not run it.
  std::ofstream(venv / "bin" / "python") << "";
  auto check = [&] {
    ::setenv("PYTHONPATH", "/elsewhere", 1);
    py::init(venv);
    py::init(dir.path);  // too late: the first start-up decided
    std::string problems;
    std::string pythonpath = std::getenv("PYTHONPATH");
    // The site-packages directory goes in front of the inherited entries, which are kept.
    if (pythonpath != site.string() + ":/elsewhere") problems += "PYTHONPATH " + pythonpath + "\n";
    GilGuard gil;
    // Sorts the site-packages entries of sys.path by the directory's name prefix: those without it
    // belong to another installation and must be absent, and exactly one must come from the venv.
    PyRef ns = run_python(
        "import sys\n"
        "foreign = [p for p in sys.path if 'site-packages' in p and 'kelvo-py-' not in p]\n"
        "ours = [p for p in sys.path if p.endswith('site-packages') and 'kelvo-py-' in p]\n"
        "exe = sys.executable\n");
    if (PyObject_Length(lookup(ns, "foreign")) != 0) problems += "base site-packages visible\n";
    if (PyObject_Length(lookup(ns, "ours")) != 1) problems += "venv site-packages missing\n";
    if (text_of_str(lookup(ns, "exe")) != (venv / "bin" / "python").string())
      problems += "sys.executable " + text_of_str(lookup(ns, "exe")) + "\n";
    // The parent accepts only empty standard error, so a problem printed here appears in its
    // failure message.
    std::fputs(problems.c_str(), stderr);
    fs::remove_all(dir.path);  // the child exits without running destructors
    std::_Exit(problems.empty() ? 0 : 1);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "^$");
}

// Output printed by Python code lands between the program's own lines, in
// order, even when standard output is a pipe.
TEST(PythonStartupDeathTest, PrintsInterleaveWithNativeOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    ::unsetenv("PYTHONUNBUFFERED");
    ::dup2(2, 1);  // the death test sees standard error only
    py::init();
    ::write(1, "native 1\n", 9);
    {
      // The inner block gives the lock back before the last native line is written.
      GilGuard gil;
      PyRun_SimpleString("print('python')");
    }
    ::write(1, "native 2\n", 9);
    // Ends without flushing stdio or shutting Python down, so the printed line is seen only if
    // Python wrote it out at once.
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^native 1\npython\nnative 2\n$");
}

// Threads racing to be first all wait for the one start-up, then share
// the interpreter one operation at a time.
TEST(PythonStartupDeathTest, ConcurrentFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // Counted from several threads, hence atomic.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (const char* name : {"json", "math", "fractions", "decimal", "collections", "itertools"})
      threads.emplace_back([name, &ok] {
        // No thread calls init first, so import_module has to start Python itself. Six threads
        // with 50 rounds each give the 300 successes expected below.
        for (int i = 0; i < 50; ++i) {
          auto m = py::import_module(name);
          if (std::holds_alternative<PyHandleRef>(m) && py::is_stdlib(name)) ++ok;
        }
      });
    for (auto& t : threads) t.join();
    std::_Exit(ok == 300 ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(PythonStartup, EnvironmentDefaults) {
  py::init();
  ASSERT_NE(std::getenv("PYTHONUTF8"), nullptr);
  ASSERT_NE(std::getenv("PYTHONIOENCODING"), nullptr);
  // Compares with the version reported by the library that is loaded at run time.
  EXPECT_EQ(embedded_python(), python_version_of(Py_GetVersion()));
}

TEST(PythonImport, ModulesAndStdlib) {
  auto json = py::import_module("json");
  // The streamed message is evaluated only when the assertion fails, which is when the variant
  // does hold an error.
  ASSERT_TRUE(std::holds_alternative<PyHandleRef>(json)) << std::get<PyError>(json).msg;
  // Only the first 15 characters are compared, because the rest of the text contains an
  // installation path.
  EXPECT_EQ(py::display(*std::get<PyHandleRef>(json)).substr(0, 15), "<module 'json' ");

  auto path = py::import_module("os.path");
  ASSERT_TRUE(std::holds_alternative<PyHandleRef>(path));
  // A dotted import gives the innermost module, and on POSIX os.path is the module posixpath.
  EXPECT_NE(py::display(*std::get<PyHandleRef>(path)).find("posixpath"), std::string::npos);

  auto missing = py::import_module("no_such_module_here");
  ASSERT_TRUE(std::holds_alternative<PyError>(missing));
  EXPECT_EQ(std::get<PyError>(missing).msg,
            "ModuleNotFoundError: No module named 'no_such_module_here'");
  EXPECT_EQ(std::get<PyError>(missing).pytype, "ModuleNotFoundError");

  // A binding works like Python's import statement: the whole dotted path is imported, but the
  // name bound is the first part, os, with the top module. The next case shows that a missing
  // later part still fails.
  auto bound = py::import_binding("os.path");
  ASSERT_TRUE(std::holds_alternative<py::PyBinding>(bound));
  EXPECT_EQ(std::get<py::PyBinding>(bound).name, "os");
  EXPECT_EQ(py::display(*std::get<py::PyBinding>(bound).module).substr(0, 13), "<module 'os' ");
  bound = py::import_binding("os.nothing_here");
  ASSERT_TRUE(std::holds_alternative<PyError>(bound));
  EXPECT_EQ(std::get<PyError>(bound).msg,
            "ModuleNotFoundError: No module named 'os.nothing_here'; 'os' is not a package");

  EXPECT_TRUE(py::is_stdlib("json"));
  EXPECT_TRUE(py::is_stdlib("os"));
  EXPECT_FALSE(py::is_stdlib("numpy"));
  // Only a top-level module name counts, not a dotted path.
  EXPECT_FALSE(py::is_stdlib("os.path"));

  GilGuard gil;
  // The failed imports above must have cleared their errors from the interpreter.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(PythonErrors, Translation) {
  py::init();
  GilGuard gil;
  PyRef ns = run_python(
      "class Unprintable(Exception):\n"
      "    def __str__(self): raise RuntimeError('no')\n"
      "class Mine(ValueError): pass\n"
      "def fail(kind):\n"
      "    if kind == 0: return 1 / 0\n"
      "    if kind == 1: raise Mine('bad \\udc80 text')\n"
      "    raise Unprintable()\n");
  struct Case {
    long kind;
    const char* msg;
    const char* pytype;
  };
  const Case cases[] = {
      {0, "ZeroDivisionError: division by zero", "ZeroDivisionError"},
      {1, "Mine: bad \xef\xbf\xbd text", "Mine"},
      {2, "Unprintable: <py>", "Unprintable"},
  };
  for (const auto& c : cases) {
    PyRef arg = PyRef::steal(PyLong_FromLong(c.kind));
    PyRef result = PyRef::steal(PyObject_CallOneArg(lookup(ns, "fail"), arg.get()));
    // A null result means the call raised, so an exception is pending for fetch_error to take.
    ASSERT_FALSE(result);
    // Takes the pending exception and clears it, which the last check in this loop confirms. For
    // kind 2 even str fails on the exception, so the message falls back to a placeholder after the
    // type name.
    PyError e = fetch_error();
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.pytype, c.pytype);
    const std::string& tb = e.traceback.text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(tb.rfind("Traceback (most recent call last):\n", 0), 0u) << tb;
    EXPECT_NE(tb.find("in fail"), std::string::npos) << tb;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }

  // Raised from C without a Python frame: no traceback.
  PyErr_SetString(PyExc_KeyError, "k");
  PyError e = fetch_error();
  // The quotes come from KeyError itself, whose text is the repr of its key.
  EXPECT_EQ(e.msg, "KeyError: 'k'");
  EXPECT_EQ(e.traceback.text(), "");
}

TEST(PythonErrors, KelvoErrorClass) {
  py::init();
  GilGuard gil;
  PyRef a = kelvo_error("x failed");
  PyRef b = kelvo_error("again");
  ASSERT_TRUE(a && b);
  // Both errors must share one class object, or Python code that catches the first could miss the
  // second.
  EXPECT_EQ(Py_TYPE(a.get()), Py_TYPE(b.get()));
  EXPECT_TRUE(PyErr_GivenExceptionMatches(a.get(), PyExc_Exception));
  EXPECT_EQ(str_or_placeholder(a.get()), "x failed");
  EXPECT_EQ(str_or_placeholder(reinterpret_cast<PyObject*>(Py_TYPE(a.get()))),
            "<class 'kelvo.Error'>");
}

TEST(PythonHandles, ReleasedOnAnyThread) {
  py::init();
  // Declared outside the locked blocks so that the handles survive from one to the next.
  PyHandleRef tracker, probe;
  Py_ssize_t base;
  {
    GilGuard gil;
    PyRef ns = run_python(
        "dropped = []\n"
        "class Tracked:\n"
        "    def __del__(self): dropped.append(1)\n"
        "shared = object()\n");
    // The list grows by one when a Tracked object is destroyed, which makes the moment of release
    // observable.
    tracker = share(PyRef::borrow(lookup(ns, "dropped")));
    probe = share(PyRef::borrow(lookup(ns, "shared")));
    PyHandleRef tracked = share(PyRef::steal(PyObject_CallNoArgs(lookup(ns, "Tracked"))));
    // The last holder goes to a thread that has never touched Python,
    // while this thread holds the lock: the release must not wait for it.
    std::thread([h = std::move(tracked)]() mutable { h = PyHandleRef(); }).join();
    // The other thread has finished, yet the object is still alive: its release is pending while
    // this thread holds the lock.
    EXPECT_EQ(PyObject_Length(tracker->get()), 0);
    base = Py_REFCNT(probe->get());
  }
  {
    GilGuard gil;
    // Releasing the lock and taking it again was enough for the pending release to be carried out.
    EXPECT_EQ(PyObject_Length(tracker->get()), 1);
  }

  // Copies made and dropped concurrently leave the count where it was.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([probe] {
      for (int i = 0; i < 2000; ++i) {
        PyHandleRef copy = probe;
        // Unlike the copy above, this makes a new handle with its own Python reference, so each
        // round raises the object's count and must lower it again.
        PyHandleRef fresh = share([&] {
          GilGuard gil;
          return PyRef::borrow(copy->get());
        }());
      }
    });
  }
  for (auto& th : threads) th.join();
  // Carries out releases that are still pending. Without it the count below could be higher than
  // base although no handle has leaked.
  py::collect_released();
  GilGuard gil;
  EXPECT_EQ(Py_REFCNT(probe->get()), base);
}

// Handles still held when the process exits, while another thread keeps
// Python busy, must let the process end normally.
TEST(PythonHandlesDeathTest, HeldAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // Static, so its destructor runs during exit, when the busy thread may be holding the lock.
    static PyHandleRef kept = py::none();
    PyHandleRef on_thread = py::none();
    std::thread([h = on_thread] {
      GilGuard gil;
      PyRun_SimpleString("while True: pass");
    }).detach();
    // exit runs static destructors, unlike _Exit in the other child processes. It does not unwind
    // this stack, so on_thread is still held when the process ends.
    std::exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(PythonHandles, DisplayAndNone) {
  EXPECT_EQ(py::display(*py::none()), "None");
  py::init();
  PyHandleRef bad;
  {
    GilGuard gil;
    PyRef ns = run_python(
        "class Bad:\n"
        "    def __str__(self): raise ValueError('no')\n"
        "bad = Bad()\n");
    bad = share(PyRef::borrow(lookup(ns, "bad")));
  }
  // Called without the lock held here. The exception from __str__ gives way to the placeholder and
  // must not stay pending, as the last check shows.
  EXPECT_EQ(py::display(*bad), "<py>");
  GilGuard gil;
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace kelvo
