// `kelvo test`: finds the test files, loads and checks each one, runs its
// Test functions on parallel workers (one fresh interpreter per test over
// the file's shared program) and prints each test's outcome as soon as it
// and the ones declared before it are known.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/pipeline.h"
#include "driver/test_filter.h"
#include "driver/test_report.h"
#include "driver/test_workers.h"

namespace kelvo {

struct TestOptions {
  unsigned jobs = 0;                 // zero: one worker per processor
  std::optional<TestFilter> select;  // run only the tests it selects
  ReportStyle style;
};

// Appends every file below `directory`, recursively, whose extension is
// exactly "kel". Entries that cannot be read are skipped silently; links to
// directories are not followed, so a link cycle cannot trap the walk.
void collect_kel(const std::filesystem::path& directory, std::vector<std::filesystem::path>& files);

// The most a test may print: past it the test fails, instead of its
// capture growing until memory runs out.
constexpr size_t kMaxTestOutput = size_t{16} << 20;

// Runs one file's tests, handing each outcome to `on_outcome` in
// declaration order as soon as it is known. The error of the whole file
// (load, check or the shape of a Test function), or nothing.
std::optional<RunResult> run_test_file(const std::filesystem::path& path, unsigned jobs,
                                       const TestFilter* select, const OnOutcome& on_outcome);

// Runs the tests of `paths` (the project's src when empty), prints the
// report and returns the exit code.
int test_command(const std::vector<std::string>& paths, const TestOptions& options);

}  // namespace kelvo
