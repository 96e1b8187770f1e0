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
#include <bit>
#include <cstdint>

namespace kelvo::blocking {

// What a step of the interpreter (a call or a loop iteration) has to do
// beyond itself, per thread. Both flags share one word, so that a step
// with neither to do costs one test.
struct StepFlags {
  bool lock_kept = false;  // this thread keeps the interpreter lock between operations
  bool counting = false;   // a run on this thread counts its steps against a budget
};
static_assert(sizeof(StepFlags) == sizeof(uint16_t));
extern constinit thread_local StepFlags flags;

inline bool step_due() { return std::bit_cast<uint16_t>(flags) != 0; }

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
