// Points where the running program gives up the Python interpreter lock.
// The bridge keeps the lock on the interpreter thread across consecutive
// Python operations, as taking and dropping it around each one costs more
// than many of the operations themselves. Python threads the program
// started must still run, so the lock is given up
//   - before anything that can block: reading input, file and network
//     operations, waiting for other threads (`before_blocking`);
//   - at a regular interval while native code runs: loops and calls `tick`.
// The bridge installs the hooks; without Python they are never called.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>

namespace kelvo::blocking {

// What a step of the interpreter (a call or a loop iteration) has to do
// beyond itself, per thread. The flags share one word, so that a step with
// none to do costs one test.
struct StepFlags {
  bool lock_kept = false;      // this thread keeps the interpreter lock between operations
  bool counting = false;       // a run on this thread counts its steps against a budget
  bool interruptible = false;  // Ctrl-C abandons what this thread runs (a terminal session)
  bool unused = false;         // fills the word
};
static_assert(sizeof(StepFlags) == sizeof(uint32_t));
extern constinit thread_local StepFlags flags;

inline bool step_due() { return std::bit_cast<uint32_t>(flags) != 0; }

// Set by the Ctrl-C handler of an interactive session at a terminal and
// cleared before each entry; a signal handler may store it.
extern constinit std::atomic<bool> interrupt_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Whether the step about to be taken must end the run as interrupted.
inline bool interrupt_due() {
  return flags.interruptible && interrupt_requested.load(std::memory_order_relaxed);
}

using Hook = void (*)();
// `release` gives the kept lock up; `interval` gives it up when it has been
// kept for long enough.
void set_hooks(Hook release, Hook interval);

void release_slow();
void tick_slow();

inline void before_blocking() {
  if (flags.lock_kept) [[unlikely]]
    release_slow();
}

inline void tick() {
  if (flags.lock_kept) [[unlikely]]
    tick_slow();
}

}  // namespace kelvo::blocking
