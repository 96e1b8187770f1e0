// The Python frame that the program's calls into Python run below.
//
// CPython code expects a caller: `eval` and `exec` without namespaces,
// `globals()`, `sys._getframe()`, `warnings.warn(..., stacklevel=2)` and
// logging's caller lookup all read the frame that called them, and fail
// (or point at `sys`) when the call comes from C with no frame at all. So
// each operation of the program runs as if written at the top level of a
// script: below a module-level frame whose globals and locals are
// `__main__`'s namespace and whose code names the program's file and the
// line the operation stands on, so a warning shows that line as Python
// shows a script's. The frames are made once per line and kept; entering
// one is two stores, and nothing of it shows in Python's own tracebacks,
// which list only frames that ran.
#pragma once
#include <cstdint>
#include <string>

#include "bridge/pyref.h"

namespace kelvo::py {

// Where the program stands: its file (null when it has none, as in the
// interactive session) and line.
struct CallSite {
  const std::string* file = nullptr;
  uint32_t line = 0;
};

namespace frame_state {
extern constinit thread_local CallSite t_site;
}

// For its lifetime, the bridge operations made on this thread come from
// `file` and `line`. Needs no lock.
class AtSite {
 public:
  AtSite(const std::string* file, uint32_t line) : saved_(frame_state::t_site) {
    frame_state::t_site = CallSite{file, line};
  }
  ~AtSite() { frame_state::t_site = saved_; }
  AtSite(const AtSite&) = delete;
  AtSite& operator=(const AtSite&) = delete;

 private:
  CallSite saved_;
};

// For its lifetime, Python code called on this thread runs below the frame
// of the current site, unless Python frames are on the stack already (the
// program was called back from Python, whose frame stays the caller).
// Needs the lock for its whole lifetime.
class ProgramFrame {
 public:
  ProgramFrame() {
#if PY_VERSION_HEX < 0x030B0000
    PyThreadState* ts = gil_state::t_state;
    if (ts->frame == nullptr) [[likely]] {
      if (PyFrameObject* f = site_frame()) {
        ts->frame = f;
        ts_ = ts;
      }
    }
#endif
  }
  ~ProgramFrame() {
#if PY_VERSION_HEX < 0x030B0000
    if (ts_ != nullptr) ts_->frame = nullptr;
#endif
  }
  ProgramFrame(const ProgramFrame&) = delete;
  ProgramFrame& operator=(const ProgramFrame&) = delete;

 private:
#if PY_VERSION_HEX < 0x030B0000
  // The kept frame of the current site; null (with nothing pending) when
  // it cannot be made.
  static PyFrameObject* site_frame();
  PyThreadState* ts_ = nullptr;
#endif
};

}  // namespace kelvo::py
