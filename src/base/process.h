// Child processes run to completion with their output captured: the Python
// probes of start-up and the `uv` commands of provisioning.
#pragma once
#include <optional>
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

struct ProcessRequest {
  std::vector<std::string> argv;     // argv[0] is looked up on PATH when it has no slash
  std::optional<std::string> dir;    // the child's working directory
  std::optional<std::string> input;  // piped to the child, then closed; none: no standard input
};

// Which step of running a child failed, with its errno.
struct ProcessFailure {
  enum Stage { Start, Input, Wait } stage;
  int err;
};

// Runs the child and captures its standard output and error as bytes.
std::variant<ProcessOutput, ProcessFailure> run_child(const ProcessRequest& req);

// The same without input or working directory; fails with the errno of
// starting or waiting for the child.
std::variant<ProcessOutput, int> run_process(const std::vector<std::string>& argv);

}  // namespace kelvo
