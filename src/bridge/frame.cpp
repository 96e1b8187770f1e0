#include "bridge/frame.h"

#include <frameobject.h>

#include <map>
#include <utility>

namespace kelvo::py {

namespace frame_state {
constinit thread_local CallSite t_site;
}

#if PY_VERSION_HEX < 0x030B0000

namespace {

// Python's own name for code read from standard input, as the interactive
// session's is.
constexpr const char* kNoFile = "<stdin>";

struct Kept {
  std::string file;
  uint32_t line = 0;
  PyFrameObject* frame = nullptr;
};

// Every frame made so far, by file and line; guarded by the lock and kept
// for the life of the process (a program has as many as it has lines that
// reach Python).
std::map<std::pair<std::string, uint32_t>, PyFrameObject*>& frames() {
  static auto* f = new std::map<std::pair<std::string, uint32_t>, PyFrameObject*>;
  return *f;
}

// The last frame this thread used: a loop calls from one line over and over.
thread_local Kept t_last;

PyFrameObject* make_frame(const std::string& file, uint32_t line) {
  PyObject* main = PyImport_AddModule("__main__");  // borrowed
  if (main == nullptr) return nullptr;
  const int first = line > 0 && line <= INT32_MAX ? static_cast<int>(line) : 1;
  PyRef code =
      PyRef::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file.c_str(), "<module>", first)));
  if (!code) return nullptr;
  // Module-level code: the frame's locals are its globals, as at the top
  // of a script.
  PyObject* ns = PyModule_GetDict(main);
  return PyFrame_New(gil_state::t_state, reinterpret_cast<PyCodeObject*>(code.get()), ns, ns);
}

}  // namespace

PyFrameObject* ProgramFrame::site_frame() {
  const CallSite site = frame_state::t_site;
  const std::string_view file =
      site.file != nullptr ? std::string_view(*site.file) : std::string_view(kNoFile);
  if (t_last.frame != nullptr && t_last.line == site.line && t_last.file == file) [[likely]]
    return t_last.frame;
  auto key = std::make_pair(std::string(file), site.line);
  auto& kept = frames();
  auto it = kept.find(key);
  if (it == kept.end()) {
    PyFrameObject* f = make_frame(key.first, key.second);
    if (f == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    it = kept.emplace(std::move(key), f).first;
  }
  t_last = Kept{it->first.first, it->first.second, it->second};
  return it->second;
}

#endif

}  // namespace kelvo::py
