// Per-thread capture of what Python code prints. sys.stdout is one object
// for the whole process, while the test runner runs several tests at once,
// each on its own thread with its own output. A routing object stands in
// front of the real sys.stdout: text written on a thread that has a capture
// goes to that thread's sink, text written on any other thread (the
// pipeline's, or a thread that Python code started itself) goes on to the
// real sys.stdout as before.
//
// A captured thread also must not end the process: os._exit there (which
// skips every handler and would leave the run's report unwritten) raises
// SystemExit instead, and the capture remembers the status asked for.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::py {

// Takes captured text; false once it takes no more, which the write then
// raises as an OSError.
using OutputSink = std::function<bool(std::string_view)>;

// Puts the routing object in front of sys.stdout and the guard around
// os._exit, once per process; later calls do nothing. Starts Python when nothing started it. The
// error text when the object cannot be installed.
std::optional<std::string> route_stdout();

// For its lifetime, what Python code running on this thread writes to
// sys.stdout goes to `sink` (once `route_stdout` has run). Captures nest;
// the inner one wins until it ends. Needs no interpreter lock.
class StdoutCapture {
 public:
  explicit StdoutCapture(OutputSink& sink);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // The status of the first os._exit called on this thread while it was
  // captured, if any.
  std::optional<int> exit_status() const { return exit_status_; }

  // For the routing object: the text written, and an exit held back.
  bool take(std::string_view text) { return sink_(text); }
  void hold_exit(int status) {
    if (!exit_status_) exit_status_ = status;
  }

 private:
  OutputSink& sink_;
  StdoutCapture* saved_;
  std::optional<int> exit_status_;
};

}  // namespace kelvo::py
