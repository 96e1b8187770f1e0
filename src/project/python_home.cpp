/*
 * Starts the embedded interpreter from the home of a Python installation of the same version. Each
 * candidate program is run with a short script, and parse_probe accepts the home it prints only
 * under the right version. A candidate that cannot run, fails or has another version yields
 * nothing, and the search goes on.
 */
#include "project/python_home.h"

#include <cstdlib>
#include <variant>

#include "base/process.h"
#include "base/utf8.h"
#include "bridge/python.h"
#include "project/uv.h"

namespace kelvo {

namespace {

// base_prefix names the underlying installation even when the program found belongs to a virtual
// environment.
constexpr const char* kProbeSource =
    "import sys; print('%d.%d' % sys.version_info[:2]); print(sys.base_prefix)";

std::optional<std::string> probe(const std::string& program, std::string_view version) {
  auto run = run_process({program, "-c", kProbeSource});
  auto* done = std::get_if<ProcessOutput>(&run);
  if (done == nullptr || !done->ok()) return std::nullopt;
  return parse_probe(utf8::sanitize(done->out), version);
}

}  // namespace

std::optional<std::string> parse_probe(std::string_view out, std::string_view version) {
  // Each call takes one line off `out`, so the order of calls matters. "3.12\n/usr\n" gives
  // "3.12", then "/usr"; a last line without a newline counts too.
  auto next_line = [&out]() -> std::optional<std::string_view> {
    if (out.empty()) return std::nullopt;
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  auto first = next_line();
  if (!first || *first != version) return std::nullopt;
  auto home = next_line();
  if (!home) return std::nullopt;
  return std::string(*home);
}

std::optional<std::string> find_python_home(std::string_view version) {
  if (auto home = py::linked_python_home(version)) return home;
  if (auto home = probe("python" + std::string(version), version)) return home;
  if (auto home = probe("python3", version)) return home;
  if (auto exe = uv_python_find(version)) return probe(*exe, version);
  return std::nullopt;
}

void start_python(const std::optional<std::filesystem::path>& venv) {
  if (py::started()) return;
  std::optional<std::string> home;
  // With PYTHONHOME set, no search is made and `home` stays empty.
  if (std::getenv("PYTHONHOME") == nullptr) home = find_python_home(embedded_python());
  py::init(venv, home);
}

}  // namespace kelvo
