/*
 * Runs tests on threads that share one Pool, which lives on the caller's stack. A worker claims an
 * index, runs that test through run_guarded and stores the outcome in its slot under the mutex.
 * The calling thread meanwhile waits for the slots in index order and reports them. It joins the
 * workers before moving the outcomes out, so the pool outlives the threads that point to it.
 */
#include "driver/test_workers.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "driver/panic.h"

namespace kelvo {

namespace {

constexpr size_t kWorkerStack = size_t{128} << 20;

struct Pool {
  const std::vector<std::string>& names;
  const std::function<TestOutcome(size_t)>& run_one;
  std::vector<std::optional<TestOutcome>> slots;
  std::atomic<size_t> next{0};
  // Guards the slots; signalled as each is filled, for the reporter.
  std::mutex mu;
  std::condition_variable filled;
};

struct Worker {
  Pool* pool;
  unsigned number;
  pthread_t tid;
};

TestOutcome run_guarded(Pool& pool, size_t i) {
  const auto start = std::chrono::steady_clock::now();
  TestOutcome out;
  // An exception that left the thread's function would terminate the whole process.
  try {
    out = pool.run_one(i);
  } catch (...) {
    // The test fails; the other tests go on.
    out = TestOutcome{};
    out.status = TestOutcome::Status::Fail;
    out.message = kInternalPanic;
  }
  out.name = pool.names[i];
  out.duration = std::chrono::steady_clock::now() - start;
  return out;
}

void* worker_main(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  const std::string name = "kelvo-test-" + std::to_string(w->number);
  pthread_setname_np(pthread_self(), name.c_str());
  Pool& pool = *w->pool;
  // fetch_add gives each index to one worker. Relaxed order is enough, since the mutex is what
  // publishes the outcomes. With 3 slots, a worker that draws 3 or more stops.
  for (size_t i; (i = pool.next.fetch_add(1, std::memory_order_relaxed)) < pool.slots.size();) {
    TestOutcome out = run_guarded(pool, i);
    {
      std::lock_guard lock(pool.mu);
      pool.slots[i] = std::move(out);
    }
    pool.filled.notify_all();
  }
  return nullptr;
}

bool spawn(Worker& w) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  const int rc = pthread_create(&w.tid, &attr, worker_main, &w);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace

unsigned worker_count(unsigned jobs, size_t tests) {
  // hardware_concurrency may return 0, which ends as 1 below. 8 jobs give 3 workers for 3 tests
  // and 1 for none.
  size_t n = jobs != 0 ? jobs : std::thread::hardware_concurrency();
  if (n > tests) n = tests;
  return n == 0 ? 1 : static_cast<unsigned>(n);
}

std::vector<TestOutcome> run_on_workers(const std::vector<std::string>& names, unsigned workers,
                                        const std::function<TestOutcome(size_t)>& run_one,
                                        const OnOutcome& on_outcome) {
  const size_t count = names.size();
  Pool pool{names, run_one, std::vector<std::optional<TestOutcome>>(count)};
  std::vector<Worker> started;
  // The threads keep pointers to these elements; without the reserve, a later push_back could move
  // them away.
  started.reserve(workers);
  for (unsigned n = 1; n <= workers; ++n) {
    started.push_back(Worker{&pool, n, {}});
    if (!spawn(started.back())) {
      started.pop_back();
      break;
    }
  }
  if (started.empty() && count > 0) {
    std::fputs("error: spawn test worker\n", stderr);
    std::exit(1);
  }
  if (on_outcome) {
    for (size_t i = 0; i < count; ++i) {
      std::unique_lock lock(pool.mu);
      pool.filled.wait(lock, [&] { return pool.slots[i].has_value(); });
      // Released before the callback, so workers can store outcomes while it runs.
      lock.unlock();
      // Filled slots are never written again: read without the lock.
      on_outcome(*pool.slots[i]);
    }
  }
  for (Worker& w : started) pthread_join(w.tid, nullptr);
  std::vector<TestOutcome> outcomes;
  outcomes.reserve(count);
  // Each slot is filled by now: the joined workers stopped only once the counter had passed the
  // last index.
  for (auto& s : pool.slots) outcomes.push_back(std::move(*s));
  return outcomes;
}

}  // namespace kelvo
