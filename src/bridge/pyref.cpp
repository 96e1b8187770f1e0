#include "bridge/pyref.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "bridge/python.h"
#include "runtime/blocking.h"

namespace kelvo {

namespace gil_state {
constinit std::atomic<bool> any_released{false};
constinit thread_local PyThreadState* t_state = nullptr;
constinit thread_local int t_depth = 0;
constinit thread_local unsigned t_guards = 0;
}  // namespace gil_state

using gil_state::t_depth;
using gil_state::t_guards;
using gil_state::t_state;

namespace {

// References whose handles were deleted without the lock. Never
// destroyed: handles may still be deleted while static objects die.
struct Released {
  std::mutex mu;
  std::vector<PyObject*> refs;
};
Released& released() {
  static auto* r = new Released;
  return *r;
}

bool on_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

// The thread state a thread got from its first GilGuard. Deleting it needs
// the lock, so the main thread, whose thread-local objects die during
// process exit, keeps its state instead.
struct OwnThreadState {
  PyThreadState* ts = nullptr;
  ~OwnThreadState();
};

thread_local OwnThreadState t_own_state;

OwnThreadState::~OwnThreadState() {
  if (ts == nullptr || on_main_thread()) return;
  t_state = nullptr;  // a guard after this point starts over
  if (_PyThreadState_UncheckedGet() != ts) PyEval_RestoreThread(ts);
  blocking::flags.lock_kept = false;
  PyGILState_Release(PyGILState_UNLOCKED);
}

// Creating and deleting a Python thread state around every operation would
// dominate short calls, so each thread makes one and keeps it. A thread
// that already has one (the thread that started Python, Python's own
// threads) keeps using it.
PyThreadState* adopt_thread() {
  if (PyThreadState* existing = PyGILState_GetThisThreadState()) return t_state = existing;
  PyGILState_Ensure();
  t_own_state.ts = PyEval_SaveThread();
  return t_state = t_own_state.ts;
}

// Printed as CPython prints an uncaught exception's traceback.
std::string traceback_text(PyObject* tb) {
  PyRef io = PyRef::steal(PyImport_ImportModule("io"));
  PyRef buf = io ? PyRef::steal(PyObject_CallMethod(io.get(), "StringIO", nullptr)) : PyRef();
  if (!buf || PyTraceBack_Print(tb, buf.get()) != 0) {
    PyErr_Clear();
    return "";
  }
  PyRef text = PyRef::steal(PyObject_CallMethod(buf.get(), "getvalue", nullptr));
  if (!text) {
    PyErr_Clear();
    return "";
  }
  return text_of_str(text.get());
}

// A Python traceback object, printed on first read. An error value is used
// by one thread at a time (the run's, then whoever reads its result), so
// the flag only has to publish the text to a later reader.
class LazyTraceback final : public Traceback::Source {
 public:
  explicit LazyTraceback(PyObject* owned) : tb_(owned) {}
  ~LazyTraceback() override {
    if (tb_ != nullptr) release_ref(tb_);
  }

  const std::string& text() const override {
    if (made_.load(std::memory_order_acquire)) return text_;
    GilGuard gil;
    if (!made_.load(std::memory_order_relaxed)) {
      text_ = traceback_text(tb_);
      // The frames and what they hold go now; the text is all that is read.
      Py_CLEAR(tb_);
      made_.store(true, std::memory_order_release);
    }
    return text_;
  }

 private:
  mutable PyObject* tb_;
  mutable std::string text_;
  mutable std::atomic<bool> made_{false};
};

std::string type_name(PyObject* type) {
  static PyObject* const key = PyUnicode_InternFromString("__name__");  // kept for the process
  PyRef name = PyRef::steal(key != nullptr ? PyObject_GetAttr(type, key) : nullptr);
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "Exception";
  }
  return text_of_str(name.get());
}

}  // namespace

namespace {

// How long a kept lock is held before Python threads get a turn: Python's
// own switch interval.
constexpr auto kKeepFor = std::chrono::milliseconds(5);

thread_local bool t_keep = false;  // this thread keeps the lock
thread_local std::chrono::steady_clock::time_point t_kept_since;

// Gives a kept lock up when no guard is live: with one live (Python code
// that called back into the program is on the stack) the lock must stay.
void release_kept() {
  if (!blocking::flags.lock_kept || t_depth != 0) return;
  blocking::flags.lock_kept = false;
  PyEval_SaveThread();
}

void release_kept_if_long() {
  if (std::chrono::steady_clock::now() - t_kept_since >= kKeepFor) release_kept();
}

// A lock kept by a thread that ends is given up.
struct KeptAtExit {
  ~KeptAtExit() {
    t_depth = 0;
    release_kept();
  }
};

const bool hooks_installed = (blocking::set_hooks(&release_kept, &release_kept_if_long), true);

}  // namespace

void py::keep_python_lock_on_this_thread() {
  thread_local KeptAtExit at_exit;
  (void)at_exit;
  (void)hooks_installed;
  t_keep = true;
}

void GilGuard::enter() {
  PyThreadState* ts = t_state != nullptr ? t_state : adopt_thread();
  if (blocking::flags.lock_kept) {
    // Kept since an earlier operation; now and then let waiting Python
    // threads have their turn.
    if (t_depth == 0 && (++t_guards & 63) == 0 &&
        std::chrono::steady_clock::now() - t_kept_since >= kKeepFor) {
      PyEval_SaveThread();
      PyEval_RestoreThread(ts);
      t_kept_since = std::chrono::steady_clock::now();
    }
  } else if (_PyThreadState_UncheckedGet() != ts) {
    // The running thread state is the lock holder's: when it is this
    // thread's own, this thread holds the lock already.
    PyEval_RestoreThread(ts);
    taken_ = true;
  }
  ++t_depth;
  if (gil_state::any_released.load(std::memory_order_relaxed)) drop_released_refs();
}

void GilGuard::leave() {
  if (t_keep && t_depth == 0) {
    blocking::flags.lock_kept = true;
    t_kept_since = std::chrono::steady_clock::now();
    return;
  }
  PyEval_SaveThread();
}

PyHandle::~PyHandle() { release_ref(obj_); }

void release_ref(PyObject* o) noexcept {
  if (PyGILState_Check()) {
    Py_DECREF(o);
    return;
  }
  Released& r = released();
  std::lock_guard lock(r.mu);
  r.refs.push_back(o);
  gil_state::any_released.store(true, std::memory_order_relaxed);
}

void drop_released_refs() noexcept {
  // The batch's storage is kept per thread between calls so collecting does
  // not allocate; it is taken out while in use, so a finaliser that lets a
  // nested collection run on this thread never shares it.
  thread_local std::vector<PyObject*> spare;
  std::vector<PyObject*> batch = std::move(spare);
  {
    Released& r = released();
    std::lock_guard lock(r.mu);
    batch.swap(r.refs);
    gil_state::any_released.store(false, std::memory_order_relaxed);
  }
  // Finalisers may run and even release the lock here; handles they drop
  // go to the next collection.
  for (PyObject* o : batch) Py_DECREF(o);
  batch.clear();
  spare = std::move(batch);
}

std::string text_of_str(PyObject* s) {
  Py_ssize_t n;
  if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) return std::string(u, static_cast<size_t>(n));
  PyErr_Clear();
  // Only lone surrogates make a str unencodable; replace each one.
  std::string out;
  const Py_ssize_t len = PyUnicode_Check(s) ? PyUnicode_GetLength(s) : 0;
  for (Py_ssize_t i = 0; i < len; ++i) {
    Py_UCS4 c = PyUnicode_ReadChar(s, i);
    utf8::append(out, c >= 0xD800 && c <= 0xDFFF ? utf8::kReplacement : c);
  }
  return out;
}

std::string str_or_placeholder(PyObject* o) {
  PyRef s = PyRef::steal(PyObject_Str(o));
  if (!s) {
    PyErr_Clear();
    return "<py>";
  }
  return text_of_str(s.get());
}

PyError fetch_error() {
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  if (t == nullptr) {
    // A C function failed without setting an exception; CPython itself
    // reports this state as a SystemError.
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    PyErr_Fetch(&t, &v, &tb);
  }
  PyErr_NormalizeException(&t, &v, &tb);
  PyRef type = PyRef::steal(t), value = PyRef::steal(v), trace = PyRef::steal(tb);
  PyError e;
  e.pytype = type_name(type.get());
  e.msg = e.pytype + ": " + (value ? str_or_placeholder(value.get()) : "");
  if (trace) e.traceback = Traceback(std::make_shared<const LazyTraceback>(trace.release()));
  PyErr_Clear();
  return e;
}

}  // namespace kelvo
