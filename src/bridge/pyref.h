// The bridge's own tools for touching CPython safely: an owning reference
// that cannot leak or be released twice, and a scoped hold of the
// interpreter lock. Only bridge code includes this header.
#pragma once
#define PY_SSIZE_T_CLEAN
// CPython's inline functions check CPython's own invariants with assert
// (every call checks that the callee is callable, for one), which only its
// debug builds mean to pay for: the library is built without them, and so
// are they here. Assertions in this code stay as the build sets them.
#ifndef NDEBUG
#define NDEBUG
#define KELVO_PYTHON_NDEBUG
#endif
#include <Python.h>
#ifdef KELVO_PYTHON_NDEBUG
#undef NDEBUG
#undef KELVO_PYTHON_NDEBUG
#include <assert.h>  // assert as the build sets it again
#endif

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/handle.h"
#include "runtime/blocking.h"

namespace kelvo {

// Owns one strong reference (or nothing). Create, move and destroy it only
// while holding the interpreter lock.
class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference, as most of the C API returns them.
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Adds a reference to a borrowed pointer.
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    PyObject* old = std::exchange(p_, std::exchange(o.p_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to a C API that steals it.
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit PyRef(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

// Per-thread state of the interpreter lock, shared by GilGuard's inline
// part and the bridge.
namespace gil_state {
// Set when a handle was released without the lock; guarded entries drop
// such references.
extern constinit std::atomic<bool> any_released;
// The thread state this thread's guards take the lock with.
extern constinit thread_local PyThreadState* t_state;
extern constinit thread_local int t_depth;        // live guards on this thread
extern constinit thread_local unsigned t_guards;  // guards taken with the lock kept
}  // namespace gil_state

// Holds the interpreter lock for its lifetime. Nests freely. The first
// guard on a thread gives that thread a Python thread state that lives
// until the thread ends (or finds the one it already has), so later guards
// only take and drop the lock with that state: no per-guard thread-local
// bookkeeping as PyGILState does it. A guard on a thread that already holds
// the lock (a nested guard, or Python code calling back) leaves it alone.
// Handles released without the lock are dropped on entry.
//
// On a thread that keeps the lock between operations (the interpreter
// thread, see `keep_python_lock_on_this_thread`) the outermost guard does
// not give the lock up at its end; the thread keeps it until it blocks,
// until native code has run for a while (runtime/blocking.h), until a later
// guard finds it kept for longer than Python's own switch interval, or
// until the thread ends.
class GilGuard {
 public:
  GilGuard() {
    using namespace gil_state;
    // The usual case on the interpreter thread, written out here: the lock
    // kept since an earlier operation, no other guard live, no turn for
    // Python threads due at this count and nothing released to drop.
    if (t_state != nullptr && blocking::flags.lock_kept && t_depth == 0 &&
        ((t_guards + 1) & 63) != 0 && !any_released.load(std::memory_order_relaxed)) [[likely]] {
      ++t_guards;
      ++t_depth;
      return;
    }
    enter();
  }
  ~GilGuard() {
    --gil_state::t_depth;
    if (taken_) leave();
  }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  void enter();
  void leave();
  bool taken_ = false;
};

// Drops one strong reference: at once when this thread holds the lock,
// otherwise when some thread next takes it. Never blocks.
void release_ref(PyObject* o) noexcept;

// Drops the references whose handles were deleted without the lock.
// Needs the lock; every GilGuard calls it on entry.
void drop_released_refs() noexcept;

// A shared handle to the object `o` owns.
inline PyHandleRef share(PyRef o) { return PyHandleRef::adopt(o.release()); }

// Fetches, clears and translates the pending exception; needs the lock.
[[gnu::cold]] PyError fetch_error();

// The text of a Python str, with U+FFFD for lone surrogates.
std::string text_of_str(PyObject* s);

// str() of the object, or "<py>" when str() raises; needs the lock.
std::string str_or_placeholder(PyObject* o);

// The exception class "kelvo.Error" (derived from Exception), through which
// Python code sees a failure of the program; made on first use and kept.
// Borrowed; null with an exception pending when it cannot be made. Needs
// the lock.
PyObject* kelvo_error_type();

// A new kelvo.Error carrying `message`, or null with an exception pending.
// Needs the lock.
PyRef kelvo_error(std::string_view message);

}  // namespace kelvo
