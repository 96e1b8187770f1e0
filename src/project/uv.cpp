#include "project/uv.h"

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

}  // namespace

std::optional<std::string> uv_python_find(std::string_view version) {
  auto run = run_process({"uv", "python", "find", std::string(version)});
  auto* done = std::get_if<ProcessOutput>(&run);
  if (done == nullptr || !done->ok()) return std::nullopt;
  std::string path(trim(utf8::sanitize(done->out)));
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace kelvo
