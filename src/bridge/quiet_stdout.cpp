/*
 * Replaces Python's standard output with an unbuffered text stream over a FileIO subclass built at
 * run time, whose write survives a closed pipe. quiet_stdout checks the current stream,
 * quiet_stream stacks the new one, and quiet_class makes the subclass and fills g_file_write,
 * which quiet_write needs before its first call. Helpers report failure by null or false with the
 * exception left pending, and quiet_stdout clears it, so a failed set-up leaves Python running.
 */
#include "bridge/quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include "bridge/pyref.h"

namespace kelvo::py {

namespace {

// io.FileIO's own write; made once, kept for the process.
PyObject* g_file_write = nullptr;

PyObject* file_write(PyObject* self, PyObject* data) {
  return PyObject_CallFunctionObjArgs(g_file_write, self, data, nullptr);
}

// Points the stream's descriptor at /dev/null; false with an exception
// pending when it cannot.
bool point_at_null(PyObject* self) {
  const int fd = PyObject_AsFileDescriptor(self);
  if (fd < 0) return false;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, "/dev/null");
    return false;
  }
  // dup2 keeps the descriptor's number and changes only what it refers to, so the stream object
  // needs no update and other writers to that descriptor are redirected too.
  const bool pointed = ::dup2(null, fd) >= 0;
  if (!pointed) PyErr_SetFromErrno(PyExc_OSError);
  ::close(null);
  return pointed;
}

// QuietStdout.write(self, b), a plain function bound as a method.
PyObject* quiet_write(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // The count includes self: write(b) arrives as args[0] = self and args[1] = b.
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "write() takes exactly one argument");
    return nullptr;
  }
  PyObject* written = file_write(args[0], args[1]);
  // Only a broken pipe is handled here; a full disk, say, still raises in the caller.
  if (written != nullptr || !PyErr_ExceptionMatches(PyExc_BrokenPipeError)) return written;
  PyErr_Clear();
  if (!point_at_null(args[0])) return nullptr;
  // The same data goes out again, so the caller gets a normal byte count.
  return file_write(args[0], args[1]);
}

PyMethodDef quiet_write_def = {"write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quiet_write)),
                               METH_FASTCALL, nullptr};

// class QuietStdout(io.FileIO) with the write above, made as a class
// statement of the builtins namespace would make it.
PyRef quiet_class(PyObject* io) {
  PyRef file_io = PyRef::steal(PyObject_GetAttrString(io, "FileIO"));
  if (!file_io) return {};
  if (g_file_write == nullptr) g_file_write = PyObject_GetAttrString(file_io.get(), "write");
  PyRef fn = PyRef::steal(PyCFunction_New(&quiet_write_def, nullptr));
  // A built-in function does not bind to an instance on its own; this wrapper makes attribute
  // lookup pass self first.
  PyRef method = fn ? PyRef::steal(PyInstanceMethod_New(fn.get())) : PyRef();
  PyRef ns = PyRef::steal(PyDict_New());
  PyRef module = PyRef::steal(PyUnicode_FromString("builtins"));
  if (g_file_write == nullptr || !method || !ns || !module ||
      PyDict_SetItemString(ns.get(), "__module__", module.get()) != 0 ||
      PyDict_SetItemString(ns.get(), "write", method.get()) != 0)
    return {};
  // Calls type("QuietStdout", (FileIO,), ns); the parentheses in the format build the one-element
  // tuple of bases.
  return PyRef::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O",
                                            "QuietStdout", file_io.get(), ns.get()));
}

// The value of a keyword argument taken from the current stream.
bool copy_attr(PyObject* kwargs, PyObject* from, const char* name) {
  PyRef v = PyRef::steal(PyObject_GetAttrString(from, name));
  return v && PyDict_SetItemString(kwargs, name, v.get()) == 0;
}

// The new sys.stdout for `old`, or null.
PyRef quiet_stream(PyObject* old) {
  PyRef io = PyRef::steal(PyImport_ImportModule("io"));
  PyRef cls = io ? quiet_class(io.get()) : PyRef();
  if (!cls) return {};
  // With closefd false, collecting or closing this object leaves descriptor 1 open for the
  // program.
  PyRef raw_kwargs = PyRef::steal(Py_BuildValue("{s:O}", "closefd", Py_False));
  PyRef raw_args = PyRef::steal(Py_BuildValue("(is)", 1, "w"));
  PyRef raw = raw_kwargs && raw_args
                  ? PyRef::steal(PyObject_Call(cls.get(), raw_args.get(), raw_kwargs.get()))
                  : PyRef();
  PyRef kwargs = PyRef::steal(PyDict_New());
  if (!raw || !kwargs || !copy_attr(kwargs.get(), old, "encoding") ||
      !copy_attr(kwargs.get(), old, "errors") || !copy_attr(kwargs.get(), old, "line_buffering") ||
      PyDict_SetItemString(kwargs.get(), "write_through", Py_True) != 0)
    return {};
  PyRef wrapper = PyRef::steal(PyObject_GetAttrString(io.get(), "TextIOWrapper"));
  PyRef args = PyRef::steal(PyTuple_Pack(1, raw.get()));
  if (!wrapper || !args) return {};
  return PyRef::steal(PyObject_Call(wrapper.get(), args.get(), kwargs.get()));
}

// A stream without a usable fileno gives false, possibly with an exception pending for the caller
// to clear.
bool on_descriptor_1(PyObject* stream) {
  PyRef fd = PyRef::steal(PyObject_CallMethod(stream, "fileno", nullptr));
  return fd && PyLong_Check(fd.get()) && PyLong_AsLong(fd.get()) == 1;
}

}  // namespace

void quiet_stdout() {
  PyObject* old = PySys_GetObject("stdout");  // borrowed
  if (old == nullptr || old == Py_None || !on_descriptor_1(old)) {
    PyErr_Clear();
    return;
  }
  PyRef stream = quiet_stream(old);
  if (!stream || PySys_SetObject("stdout", stream.get()) != 0 ||
      PySys_SetObject("__stdout__", stream.get()) != 0)
    PyErr_Clear();
}

}  // namespace kelvo::py
