#include "bridge/python.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kelvo {

std::string python_version_of(std::string_view v) {
  size_t start = v.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  v.remove_prefix(start);
  std::string_view word = v.substr(0, v.find_first_of(" \t\n"));
  size_t dot1 = word.find('.');
  if (dot1 == std::string_view::npos) return std::string(word);
  size_t dot2 = word.find('.', dot1 + 1);
  return std::string(word.substr(0, dot2));
}

std::string embedded_python() { return python_version_of(Py_GetVersion()); }

}  // namespace kelvo
