// `kelvo test`: finds the test files, loads and checks each one, runs its
// Test functions on parallel workers (one fresh interpreter per test over
// the file's shared program) and prints the report as each file completes.
#pragma once
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "driver/pipeline.h"
#include "driver/test_report.h"
#include "driver/test_workers.h"

namespace kelvo {

struct TestOptions {
  unsigned jobs = 0;                 // zero: one worker per processor
  std::optional<std::regex> select;  // run only the tests whose name it finds a match in
  ReportStyle style;
};

// Appends every file below `directory`, recursively, whose extension is
// exactly "kel". Entries that cannot be read are skipped silently; links to
// directories are not followed, so a link cycle cannot trap the walk.
void collect_kel(const std::filesystem::path& directory, std::vector<std::filesystem::path>& files);

// The outcomes of one file's tests in declaration order, or the error of
// the whole file (load, check or the shape of a Test function).
using FileOutcome = std::variant<std::vector<TestOutcome>, RunResult>;
FileOutcome run_test_file(const std::filesystem::path& path, unsigned jobs,
                          const std::regex* select = nullptr);

// Runs the tests of `paths` (the project's src when empty), prints the
// report and returns the exit code.
int test_command(const std::vector<std::string>& paths, const TestOptions& options);

}  // namespace kelvo
