// The external `uv` program, run as a child process.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The interpreter that `uv python find VERSION` names, or nothing when uv
// is missing, fails or names nothing.
std::optional<std::string> uv_python_find(std::string_view version);

}  // namespace kelvo
