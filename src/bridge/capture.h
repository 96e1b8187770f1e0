// Per-thread capture of what Python code prints. sys.stdout is one object
// for the whole process, while the test runner runs several tests at once,
// each on its own thread with its own output. A routing object stands in
// front of the real sys.stdout: text written on a thread that has a capture
// goes to that thread's sink, text written on any other thread (the
// pipeline's, or a thread that Python code started itself) goes on to the
// real sys.stdout as before.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::py {

using OutputSink = std::function<void(std::string_view)>;

// Puts the routing object in front of sys.stdout, once per process; later
// calls do nothing. Starts Python when nothing started it. The error text
// when the object cannot be installed.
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

 private:
  OutputSink* saved_;
};

}  // namespace kelvo::py
