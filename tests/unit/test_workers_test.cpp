#include "driver/test_workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace kelvo {
namespace {

TEST(TestWorkers, Count) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const struct {
    unsigned jobs;
    size_t tests;
    unsigned want;
  } cases[] = {{4, 2, 2}, {4, 0, 1}, {1, 10, 1}, {3, 10, 3}, {0, 1000, cores}, {0, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(worker_count(c.jobs, c.tests), c.want) << c.jobs << " jobs, " << c.tests << " tests";
}

// Every test runs exactly once, outcomes come back in index order although
// the tests finish out of order, and the threads are the named large-stack
// workers.
TEST(TestWorkers, EachTestOnceInOrder) {
  constexpr size_t kTests = 200;
  std::atomic<int> runs[kTests] = {};
  std::atomic<bool> worker_ok{true};
  auto run_one = [&](size_t i) {
    runs[i].fetch_add(1);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    size_t stack = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    if (std::string(name).rfind("kelvo-test-", 0) != 0 || stack < (size_t{128} << 20))
      worker_ok = false;
    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    TestOutcome o;
    o.name = "T" + std::to_string(i);
    return o;
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < kTests; ++i) names.push_back("T" + std::to_string(i));
  std::vector<std::string> reported;
  auto outcomes =
      run_on_workers(names, 4, run_one, [&](const TestOutcome& o) { reported.push_back(o.name); });
  ASSERT_EQ(outcomes.size(), kTests);
  for (size_t i = 0; i < kTests; ++i) {
    EXPECT_EQ(outcomes[i].name, "T" + std::to_string(i));
    EXPECT_EQ(runs[i].load(), 1);
  }
  EXPECT_EQ(reported, names);
  EXPECT_TRUE(worker_ok);
}

// Each outcome is handed over as soon as it and those before it are known,
// not when the last test ends: here the last test waits until the first
// has been reported.
TEST(TestWorkers, OutcomesAreReportedAsSoonAsKnown) {
  std::atomic<bool> first_reported{false};
  const std::vector<std::string> names{"TFirst", "TLast"};
  bool last_saw_report = false;
  run_on_workers(
      names, 2,
      [&](size_t i) {
        if (i == 1) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!first_reported && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          last_saw_report = first_reported;
        }
        return TestOutcome{};
      },
      [&](const TestOutcome& o) {
        if (o.name == "TFirst") first_reported = true;
      });
  EXPECT_TRUE(last_saw_report);
}

// An exception escaping one test fails that test alone.
TEST(TestWorkers, EscapingExceptionFailsOnlyItsTest) {
  for (unsigned workers : {1u, 3u}) {
    const std::vector<std::string> names{"TA", "TB", "TC", "TD", "TE"};
    auto outcomes = run_on_workers(names, workers, [](size_t i) -> TestOutcome {
      if (i == 1) throw std::runtime_error("boom");
      if (i == 3) throw 42;
      TestOutcome o;
      o.name = "ok";
      return o;
    });
    ASSERT_EQ(outcomes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      const bool panicked = i == 1 || i == 3;
      EXPECT_EQ(outcomes[i].status,
                panicked ? TestOutcome::Status::Fail : TestOutcome::Status::Pass);
      EXPECT_EQ(outcomes[i].message, panicked ? "internal interpreter panic" : "");
      // The report names the test that broke down.
      EXPECT_EQ(outcomes[i].name, names[i]);
    }
  }
}

}  // namespace
}  // namespace kelvo
