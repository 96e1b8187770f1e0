#include "bridge/capture.h"

#include <mutex>

#include "bridge/pyref.h"
#include "bridge/python.h"

namespace kelvo::py {

namespace {

thread_local OutputSink* t_sink = nullptr;

// The router's test: True when this thread captures (the text, which may
// be empty for a flush, is then taken), False when the text is for the
// real stream.
PyObject* capture_text(PyObject*, PyObject* text) {
  if (t_sink == nullptr) Py_RETURN_FALSE;
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s",
                 Py_TYPE(text)->tp_name);
    return nullptr;
  }
  (*t_sink)(text_of_str(text));
  Py_RETURN_TRUE;
}

PyMethodDef capture_def = {"capture", capture_text, METH_O, nullptr};

// Anything but write and flush (encoding, fileno, isatty, ...) is the real
// stream's. Bytes written to sys.stdout.buffer are routed too, as text.
constexpr const char* kRouter = R"(
import sys

class KelvoBuffer:
    def __init__(self, real, capture):
        self._real = real
        self._capture = capture

    def write(self, data):
        if self._capture(bytes(data).decode("utf-8", "replace")):
            return len(data)
        return self._real.write(data)

    def flush(self):
        if not self._capture(""):
            self._real.flush()

    def __getattr__(self, name):
        return getattr(self._real, name)

class KelvoStdout:
    def __init__(self, real, capture):
        self._real = real
        self._capture = capture
        self.buffer = KelvoBuffer(real.buffer, capture)

    def write(self, text):
        if self._capture(text):
            return len(text)
        return self._real.write(text)

    def flush(self):
        if not self._capture(""):
            self._real.flush()

    def __getattr__(self, name):
        return getattr(self._real, name)

sys.stdout = KelvoStdout(sys.stdout, capture)
)";

std::optional<std::string> install() {
  init();
  GilGuard gil;
  PyRef globals = PyRef::steal(PyDict_New());
  PyRef capture = PyRef::steal(PyCFunction_New(&capture_def, nullptr));
  if (!globals || !capture || PyDict_SetItemString(globals.get(), "capture", capture.get()) != 0 ||
      PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) != 0)
    return fetch_error().msg;
  PyRef done = PyRef::steal(PyRun_String(kRouter, Py_file_input, globals.get(), globals.get()));
  if (!done) return fetch_error().msg;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> route_stdout() {
  static std::once_flag once;
  static std::optional<std::string> error;
  std::call_once(once, [] { error = install(); });
  return error;
}

StdoutCapture::StdoutCapture(OutputSink& sink) : saved_(t_sink) { t_sink = &sink; }

StdoutCapture::~StdoutCapture() { t_sink = saved_; }

}  // namespace kelvo::py
