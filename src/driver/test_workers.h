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

// Takes each outcome in index order, on the calling thread.
using OnOutcome = std::function<void(const TestOutcome&)>;

// Runs `run_one(i)` for the test named `names[i]`, every i, on `workers`
// threads named "kelvo-test-N" with 128 MiB stacks. The outcomes are in
// index order; each goes to `on_outcome` (when given) as soon as it and
// every one before it are known, so a run that ends abruptly has reported
// what it knew. An outcome always carries its test's name, also when the
// test ended by an internal failure. Exits the process with "spawn test
// worker" when not one thread can be started; with fewer threads than
// asked for, those that started run every test.
std::vector<TestOutcome> run_on_workers(const std::vector<std::string>& names, unsigned workers,
                                        const std::function<TestOutcome(size_t)>& run_one,
                                        const OnOutcome& on_outcome = nullptr);

}  // namespace kelvo
