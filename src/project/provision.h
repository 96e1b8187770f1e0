// The step before a program or a test file runs: the project's version
// pins, its lock and environment, the embedded interpreter started on that
// environment, and every `import py` module declared or part of Python's
// standard library.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// `py_imports` are the module names of the program's `import py`
// declarations, `start` is where the project search begins (the entry
// file), and `sync` says whether the environment may be built or synced
// (a check-only call never does). Returns the error text that stops the run.
std::optional<std::string> provision_py(const std::vector<std::string>& py_imports,
                                        const std::filesystem::path& start, bool sync);

// The name `import py` and a dependency are compared by: "-" as "_",
// lower case.
std::string normalize_module(std::string_view name);

}  // namespace kelvo
