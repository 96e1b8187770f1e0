/*
 * Turns test outcomes into text or JSON and keeps the running totals. test_done counts an outcome
 * before formatting it and file_failed adds one failure of its own; summary prints the counters as
 * they stand, so it belongs after the last of these calls. A test's block is built whole and then
 * written in one piece. The style, fixed at construction, picks the format.
 */
#include "driver/test_report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/stdout.h"
#include "driver/json_report.h"

namespace kelvo {

namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReset = "\x1b[0m";

// Each line of `text` with `prefix`: split at "\n", a trailing "\r"
// dropped, no line for the empty rest after a final line feed.
void lines(std::string& out, std::string_view text, std::string_view prefix) {
  // Without a line feed nl is npos: substr takes the whole rest and the loop ends after it.
  // "a\r\n\nb" gives the three lines "a", "" and "b", the empty one with its prefix too.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(prefix).append(line).push_back('\n');
  }
}

std::string duration_text(std::chrono::nanoseconds d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  char buf[32];
  // The choice is made before rounding: 3.14 gives 3.1 ms and 42.4 gives 42 ms, but 9.96 is still
  // below ten and prints as 10.0 ms.
  std::snprintf(buf, sizeof buf, ms < 10 ? "  (%.1f ms)" : "  (%.0f ms)", ms);
  return buf;
}

}  // namespace

bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || *no_colour == '\0');
}

std::string TestReport::fail_tag() const {
  return style_.colour ? std::string(kRed) + "FAIL" + kReset : "FAIL";
}

void TestReport::file_failed(const std::string& display, const std::string& path,
                             const RunResult& error) {
  ++failed_;
  if (style_.json) {
    std::string out;
    // Taken by value, so filling in the file does not alter the caller's error.
    for (Diag d : error.diags) {
      if (!d.file) d.file = path;
      out += diag_json(d, error.files);
    }
    write_stdout(out);
    return;
  }
  write_stdout(fail_tag() + " " + display + "\n     " + error.error + "\n");
}

void TestReport::nothing_to_run(const std::string& message) {
  if (!style_.json) {
    std::fputs((message + "\n").c_str(), stderr);
    return;
  }
  // JSON drops the seven characters of "error: ", so "error: no paths given" becomes "no paths
  // given"; a message without that prefix is kept whole.
  write_stdout(diag_json(Diag::bare(message.substr(message.starts_with("error: ") ? 7 : 0)), {}));
  summary();
}

void TestReport::test_done(const std::string& display, const std::string& path,
                           const TestOutcome& o) {
  count(o);
  std::string out;
  if (style_.json)
    out = test_json(path, o);
  else
    outcome(out, display, o);
  write_stdout(out);
}

void TestReport::count(const TestOutcome& o) {
  switch (o.status) {
    case TestOutcome::Status::Pass:
      ++passed_;
      break;
    case TestOutcome::Status::Fail:
      ++failed_;
      break;
    case TestOutcome::Status::Skip:
      ++skipped_;
      break;
  }
}

void TestReport::outcome(std::string& out, const std::string& display, const TestOutcome& o) {
  const std::string took = style_.verbose ? duration_text(o.duration) : "";
  switch (o.status) {
    case TestOutcome::Status::Pass:
      out += "ok   " + display + "  " + o.name + took + "\n";
      break;
    case TestOutcome::Status::Fail:
      out += fail_tag() + " " + display + "  " + o.name + took + "\n";
      lines(out, o.message, "     ");
      break;
    case TestOutcome::Status::Skip:
      out += "skip " + display + "  " + o.name + "  (" + o.message + ")" + took + "\n";
      break;
  }
  // A failure shows what the test printed even without verbose; a pass or a skip does so only with
  // it.
  if (o.status == TestOutcome::Status::Fail || style_.verbose) lines(out, o.output, "     | ");
}

void TestReport::summary() {
  if (style_.json) {
    JsonObject o;
    o.str("kind", "summary").num("passed", passed_).num("failed", failed_).num("skipped", skipped_);
    write_stdout(o.text() + "\n");
    return;
  }
  std::string line = std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed";
  // Zero skips are left out of the text, while the JSON object has the number regardless.
  if (skipped_ > 0) line += ", " + std::to_string(skipped_) + " skipped";
  write_stdout(line + "\n");
}

}  // namespace kelvo
