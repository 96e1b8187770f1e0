// What `kelvo test` prints on standard output: one block per test as soon
// as it is known, then the summary line. Without the verbose and colour
// options the text is exactly the fixed report format.
#pragma once
#include <string>
#include <vector>

#include "driver/pipeline.h"
#include "driver/test_workers.h"

namespace kelvo {

struct ReportStyle {
  bool verbose = false;  // every test's line with its duration, and all output
  bool colour = false;   // failing headers in red
  bool json = false;     // one JSON object per diagnostic, test and the summary instead
};

// Colour when standard output is a terminal and NO_COLOR is unset or empty.
bool colour_wanted();

class TestReport {
 public:
  explicit TestReport(ReportStyle style) : style_(style) {}

  // A file that could not be loaded, checked or validated; one failure.
  // `display` names the file in the text, `path` in JSON (also for a
  // failure that names no file of its own, such as the project's).
  void file_failed(const std::string& display, const std::string& path, const RunResult& error);
  // No test file to run: `message` on standard error, or in JSON an error
  // object and the summary, so a reader of the report is never left empty.
  void nothing_to_run(const std::string& message);
  // One test's outcome, written at once.
  void test_done(const std::string& display, const std::string& path, const TestOutcome& o);
  // "P passed, F failed[, S skipped]" and the line feed, or its JSON object.
  void summary();
  bool failed() const { return failed_ > 0; }

 private:
  std::string fail_tag() const;
  void outcome(std::string& out, const std::string& display, const TestOutcome& o);
  void count(const TestOutcome& o);

  ReportStyle style_;
  size_t passed_ = 0, failed_ = 0, skipped_ = 0;
};

}  // namespace kelvo
