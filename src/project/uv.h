// The external `uv` program, run as a child process in the project root.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// Runs `uv ARGS...` in `dir`, with `input` on its standard input when
// given, and stores its standard output in `out`. Returns the error text
// to report when it cannot run or fails.
std::optional<std::string> uv_run(const std::string& uv, const std::filesystem::path& dir,
                                  const std::vector<std::string>& args,
                                  const std::optional<std::string>& input = std::nullopt,
                                  std::string* out = nullptr);

// The interpreter that `uv python find VERSION` names, or nothing when uv
// is missing, fails or names nothing.
std::optional<std::string> uv_python_find(std::string_view version);

}  // namespace kelvo
