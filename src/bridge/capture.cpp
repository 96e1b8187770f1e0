#include "bridge/capture.h"

#include <mutex>

#include "bridge/pyref.h"
#include "bridge/python.h"

namespace kelvo::py {

namespace {

thread_local StdoutCapture* t_capture = nullptr;

// The router's test: True when this thread captures (the text, which may
// be empty for a flush, is then taken), False when the text is for the
// real stream.
PyObject* capture_text(PyObject*, PyObject* text) {
  if (t_capture == nullptr) Py_RETURN_FALSE;
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.100s",
                 Py_TYPE(text)->tp_name);
    return nullptr;
  }
  if (!t_capture->take(text_of_str(text))) {
    PyErr_SetString(PyExc_OSError, "captured output is full");
    return nullptr;
  }
  Py_RETURN_TRUE;
}

// The guard's test: True when this thread captures, and the exit with
// `status` is then held back; False when the process is to end.
PyObject* hold_exit(PyObject*, PyObject* status) {
  if (t_capture == nullptr) Py_RETURN_FALSE;
  const long code = PyLong_Check(status) ? PyLong_AsLong(status) : -1;
  if (PyErr_Occurred()) PyErr_Clear();
  t_capture->hold_exit(static_cast<int>(code));
  Py_RETURN_TRUE;
}

PyMethodDef capture_def = {"capture", capture_text, METH_O, nullptr};
PyMethodDef hold_exit_def = {"hold_exit", hold_exit, METH_O, nullptr};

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

import os
import posix

def kelvo_exit(status, _exit=os._exit, hold=hold_exit):
    if hold(status):
        raise SystemExit(status)
    _exit(status)

os._exit = posix._exit = kelvo_exit
)";

std::optional<std::string> install() {
  init();
  GilGuard gil;
  PyRef globals = PyRef::steal(PyDict_New());
  PyRef capture = PyRef::steal(PyCFunction_New(&capture_def, nullptr));
  PyRef hold = PyRef::steal(PyCFunction_New(&hold_exit_def, nullptr));
  if (!globals || !capture || !hold ||
      PyDict_SetItemString(globals.get(), "capture", capture.get()) != 0 ||
      PyDict_SetItemString(globals.get(), "hold_exit", hold.get()) != 0 ||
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

StdoutCapture::StdoutCapture(OutputSink& sink) : sink_(sink), saved_(t_capture) {
  t_capture = this;
}

StdoutCapture::~StdoutCapture() { t_capture = saved_; }

}  // namespace kelvo::py
