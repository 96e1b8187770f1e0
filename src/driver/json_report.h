// The machine-readable report of `--json`: one JSON object per line for
// each diagnostic, fault, error returned by `main` and test outcome, for
// editors and agents that act on errors without reading prose.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/diag.h"
#include "driver/pipeline.h"
#include "driver/test_workers.h"

namespace kelvo {

// The one file of `files` named `name`; null when none or several are.
const std::filesystem::path* source_path(const std::string& name,
                                         const std::vector<std::filesystem::path>& files);

// {"kind":"error","file","line","col","end_line","end_col","message"}.
// `files` are the program's source paths; a diagnostic's file name is
// shown as the path it came from. Members that are unknown are null.
std::string diag_json(const Diag& d, const std::vector<std::filesystem::path>& files);

// The objects for an error outcome (none for a success), one per line,
// each ending with a line feed.
std::string result_json(const RunResult& r);

// Prints the output on standard output and the objects on standard error;
// true when the outcome is an error.
bool report_json(const RunResult& r);

// {"kind":"test","file","name","status","message","output","ms"}.
std::string test_json(const std::string& file, const TestOutcome& o);

}  // namespace kelvo
