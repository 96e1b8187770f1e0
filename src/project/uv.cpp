/*
 * Runs the uv program and turns the outcome into text or an error message. uv_run tells a child
 * that could not be run, worded by failure_text, from one that ran and failed, whose standard
 * error is passed on. uv_python_find gives no reason, only nothing.
 */
#include "project/uv.h"

#include "base/oserror.h"
#include "base/process.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

// Only a failure to start suggests that uv may not be installed.
std::string failure_text(const ProcessFailure& f) {
  switch (f.stage) {
    case ProcessFailure::Start:
      return "uv: " + os_error_text(f.err) + " (is uv installed?)";
    case ProcessFailure::Input:
      return "uv stdin: " + os_error_text(f.err);
    case ProcessFailure::Wait:
      break;
  }
  return "uv: " + os_error_text(f.err);
}

}  // namespace

std::optional<std::string> uv_run(const std::string& uv, const std::filesystem::path& dir,
                                  const std::vector<std::string>& args,
                                  const std::optional<std::string>& input, std::string* out) {
  std::vector<std::string> argv{uv};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_child({std::move(argv), dir.string(), input});
  if (auto* f = std::get_if<ProcessFailure>(&run)) return failure_text(*f);
  auto& done = std::get<ProcessOutput>(run);
  if (!done.ok())
    return "uv " + (args.empty() ? std::string() : args.front()) + " failed:\n" +
           utf8::sanitize(done.err);
  // Set only on success; after an error the caller's string is unchanged.
  if (out != nullptr) *out = utf8::sanitize(done.out);
  return std::nullopt;
}

std::optional<std::string> uv_python_find(std::string_view version) {
  auto run = run_process({"uv", "python", "find", std::string(version)});
  auto* done = std::get_if<ProcessOutput>(&run);
  if (done == nullptr || !done->ok()) return std::nullopt;
  // trim returns a view, so it is copied into `path` within this statement, while the sanitized
  // text still exists.
  std::string path(trim(utf8::sanitize(done->out)));
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace kelvo
