// Python objects as the rest of the system holds them: shared handles that
// any thread may drop, and the error a failed Python operation produces.
// This header stays free of Python.h so interpreter code can include it
// cheaply.
#pragma once
#include <string>
#include <utility>

#include "runtime/value.h"

struct _object;
typedef struct _object PyObject;

namespace kelvo {

// A Python exception, translated: "TYPE: TEXT", the type's name and the
// traceback as CPython prints it (empty when there is none), printed when
// first read. A failure that
// is no Python exception but a bound of this language (a string too long
// to hold) is marked `fault`: the interpreter faults with its message
// instead of handing back an error value.
struct PyError {
  std::string msg;
  std::string pytype;
  Traceback traceback;
  bool fault = false;
};

// One strong reference to a Python object, shared through an atomic count
// because interpreter threads, test workers and Python's own threads may
// all hold and drop it. Deleting the handle drops the Python reference at
// once when the deleting thread holds the interpreter lock; otherwise the
// reference waits until some thread next takes the lock. Dropping a handle
// therefore never blocks, so it is safe in any destructor, under any lock
// and during process exit.
struct PyHandle : AtomicObj {
  // Takes over one strong reference that the caller owns (never null).
  explicit PyHandle(PyObject* owned) noexcept : obj_(owned) {}
  ~PyHandle() override;
  PyHandle(const PyHandle&) = delete;
  PyHandle& operator=(const PyHandle&) = delete;

  void retain() noexcept { rc.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Borrowed; use only while holding the interpreter lock.
  PyObject* get() const noexcept { return obj_; }

 private:
  PyObject* obj_;
};

// An owning pointer to a PyHandle: copies share the handle.
class PyHandleRef {
 public:
  PyHandleRef() = default;
  // Takes over one strong reference that the caller owns (never null).
  static PyHandleRef adopt(PyObject* owned) { return PyHandleRef(new PyHandle(owned)); }

  PyHandleRef(const PyHandleRef& o) noexcept : h_(o.h_) {
    if (h_) h_->retain();
  }
  PyHandleRef(PyHandleRef&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  PyHandleRef& operator=(PyHandleRef o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~PyHandleRef() {
    if (h_) h_->release();
  }

  PyHandle* get() const noexcept { return h_; }
  PyHandle* operator->() const noexcept { return h_; }
  PyHandle& operator*() const noexcept { return *h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  // Gives up this holder's share without releasing it.
  PyHandle* into_raw() noexcept { return std::exchange(h_, nullptr); }

  // A `Value::Py` holding this share.
  Value into_value() && { return Value::adopt_shared(Value::Py, into_raw()); }

 private:
  explicit PyHandleRef(PyHandle* h) noexcept : h_(h) {}
  PyHandle* h_ = nullptr;
};

}  // namespace kelvo
