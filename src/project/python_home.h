// Deciding where the embedded interpreter starts from, and starting it.
// Finding an installation may run programs (python3.X, python3, uv), which
// is why this lives with the project code and not in the bridge.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The home directory that a probe's output names, when its first line is
// exactly `version`; nothing otherwise.
std::optional<std::string> parse_probe(std::string_view out, std::string_view version);

// Where a Python installation of `version` lives: the installation of the
// linked libpython when it holds that version's standard library (nothing
// to run, so start-up costs no child processes), else the probes of
// python<version> and python3, else the interpreter `uv python find` names.
std::optional<std::string> find_python_home(std::string_view version);

// Starts the embedded interpreter once, on `venv` when given, from the
// home found above unless the user set PYTHONHOME. Does nothing when it
// already runs.
void start_python(const std::optional<std::filesystem::path>& venv);

}  // namespace kelvo
