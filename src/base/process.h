// Child processes run to completion with their output captured: the Python
// probes of start-up and the `uv` commands of provisioning.
#pragma once
#include <string>
#include <variant>
#include <vector>

namespace kelvo {

struct ProcessOutput {
  int status = 0;  // the exit code; -1 when a signal ended the child
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

// Runs argv[0] (looked up on PATH when it has no slash) with `argv`, no
// standard input, and standard output and error captured as bytes. Fails
// with the errno of starting or waiting for the child.
std::variant<ProcessOutput, int> run_process(const std::vector<std::string>& argv);

}  // namespace kelvo
