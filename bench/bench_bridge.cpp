// The Python bridge's cost per operation: the loop
//     total = total + float(math.sqrt(i))
// done through the bridge as the interpreter does it, against the same loop
// run by CPython itself in the embedded interpreter. Two bridge variants:
// the method call as one operation (read the attribute and call it, then
// convert the result: two operations, each taking the interpreter lock),
// and as separate attribute read and call (three). Prints the best of five
// runs of each and the ratios; the interpreter's own evaluation is not
// included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bridge/convert.h"
#include "bridge/pyref.h"
#include "bridge/python.h"
#include "base/symbols.h"

namespace {

constexpr int kIterations = 1000000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Step>
double through_bridge(Step step) {
  auto start = std::chrono::steady_clock::now();
  double total = 0;
  for (int i = 0; i < kIterations; ++i) total += step(i);
  double t = seconds_since(start);
  if (total < 0) std::puts("unreachable");
  return t;
}

double in_cpython() {
  using namespace kelvo;
  GilGuard gil;
  PyRef ns = PyRef::steal(PyDict_New());
  PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
  std::string source =
      "import math\n"
      "total = 0.0\n"
      "for i in range(" +
      std::to_string(kIterations) +
      "):\n"
      "    total = total + float(math.sqrt(i))\n";
  auto start = std::chrono::steady_clock::now();
  PyRef done = PyRef::steal(PyRun_String(source.c_str(), Py_file_input, ns.get(), ns.get()));
  double t = seconds_since(start);
  if (!done) PyErr_Print();
  return t;
}

}  // namespace

int main() {
  using namespace kelvo;
  Value math = std::move(std::get<PyHandleRef>(py::import_module("math"))).into_value();
  const Sym sqrt_name = intern("sqrt");
  auto to_float = [](const Value& py) {
    return std::get<Value>(py::extract(py::ConvTarget::named("float", false), py)).as_float();
  };
  auto method_call = [&](int i) {
    Value arg = Value::integer(i);
    return to_float(std::get<Value>(py::call_method(math, sqrt_name, {&arg, 1}, {})));
  };
  auto attr_then_call = [&](int i) {
    Value sqrt = std::get<Value>(py::getattr(math, sqrt_name));
    Value arg = Value::integer(i);
    return to_float(std::get<Value>(py::call(sqrt, {&arg, 1}, {})));
  };
  std::vector<double> method, separate, cpython;
  for (int run = 0; run < 5; ++run) {
    method.push_back(through_bridge(method_call));
    separate.push_back(through_bridge(attr_then_call));
    cpython.push_back(in_cpython());
  }
  const double c = *std::min_element(cpython.begin(), cpython.end());
  auto report = [&](const char* name, const std::vector<double>& times) {
    const double t = *std::min_element(times.begin(), times.end());
    std::printf("%-16s %.3f s  %4.0f ns per iteration  ratio %.2f\n", name, t,
                t * 1e9 / kIterations, t / c);
  };
  report("method call", method);
  report("attr then call", separate);
  report("cpython", cpython);
}
