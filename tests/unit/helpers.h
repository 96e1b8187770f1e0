// Set-up shared by the unit tests: temporary folders, small scripts, and
// Python statements run in a fresh namespace.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/pyref.h"

namespace kelvo::test_util {

// A fresh folder under the system's temporary directory, its name starting
// with `prefix`, removed at the end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "kelvo-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// An executable shell script at `p`.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
}

// Runs Python statements in a fresh namespace and returns that namespace.
// The caller holds the interpreter lock.
inline PyRef run_python(const char* source) {
  PyRef globals = PyRef::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyRef done = PyRef::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  EXPECT_TRUE(done) << "python source failed: " << source;
  return globals;
}

inline PyObject* lookup(const PyRef& globals, const char* name) {
  return PyDict_GetItemString(globals.get(), name);
}

}  // namespace kelvo::test_util
