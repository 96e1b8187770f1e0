#include "bridge/pyref.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "utf8.h"

namespace kelvo {

namespace {

// Handles whose last holder let go without the lock, newest first.
std::atomic<PyHandle*> g_released{nullptr};

bool on_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

// The thread state a thread got from its first GilGuard. Deleting it needs
// the lock, so the main thread, whose thread-local objects die during
// process exit, keeps its state instead.
struct OwnThreadState {
  PyThreadState* ts = nullptr;
  ~OwnThreadState() {
    if (ts == nullptr || on_main_thread()) return;
    PyEval_RestoreThread(ts);
    PyGILState_Release(PyGILState_UNLOCKED);
  }
};

thread_local OwnThreadState t_own_state;
thread_local bool t_has_state = false;

// Creating and deleting a Python thread state around every operation would
// dominate short calls, so each thread makes one and keeps it. A thread
// that already has one (the thread that started Python, Python's own
// threads) keeps using it.
void adopt_thread() {
  t_has_state = true;
  if (PyGILState_GetThisThreadState() != nullptr) return;
  PyGILState_Ensure();
  t_own_state.ts = PyEval_SaveThread();
}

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

std::string type_name(PyObject* type) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "Exception";
  }
  return text_of_str(name.get());
}

}  // namespace

GilGuard::GilGuard() {
  if (!t_has_state) adopt_thread();
  state_ = PyGILState_Ensure();
  if (g_released.load(std::memory_order_relaxed) != nullptr) PyHandle::collect_released();
}

void PyHandle::destroy() noexcept {
  if (PyGILState_Check()) {
    Py_DECREF(obj_);
    delete this;
    return;
  }
  next_released_ = g_released.load(std::memory_order_relaxed);
  while (!g_released.compare_exchange_weak(next_released_, this, std::memory_order_release,
                                           std::memory_order_relaxed)) {
  }
}

void PyHandle::collect_released() noexcept {
  // Taking the whole list at once lets a finaliser that releases the lock
  // meet other collectors without sharing any handle with them.
  PyHandle* h = g_released.exchange(nullptr, std::memory_order_acquire);
  while (h != nullptr) {
    PyHandle* next = h->next_released_;
    Py_DECREF(h->obj_);
    delete h;
    h = next;
  }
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
  if (trace) e.traceback = traceback_text(trace.get());
  PyErr_Clear();
  return e;
}

}  // namespace kelvo
