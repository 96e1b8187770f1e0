// The worker pool that runs the tests of one file: threads with the
// interpreter's large stack take test indexes from one atomic counter, and
// each outcome lands in that test's own slot, so the outcomes come back in
// the tests' order whatever order they finished in.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {

struct TestOutcome {
  enum class Status { Pass, Fail, Skip };
  std::string name;
  std::string message;  // empty for a pass; the failure text; the skip reason
  std::string output;   // everything the test printed
  Status status = Status::Pass;
  std::chrono::nanoseconds duration{0};
};

// The number of workers for `tests` tests when `jobs` were asked for: the
// processor count when `jobs` is zero, never more than the tests, at
// least one.
unsigned worker_count(unsigned jobs, size_t tests);

// Runs `run_one(i)` for every i below `count` on `workers` threads named
// "kelvo-test-N" with 128 MiB stacks. The outcomes are in index order.
// Exits the process with "spawn test worker" when not one thread can be
// started; with fewer threads than asked for, those that started run every
// test.
std::vector<TestOutcome> run_on_workers(size_t count, unsigned workers,
                                        const std::function<TestOutcome(size_t)>& run_one);

}  // namespace kelvo
