// Points where the running program gives up the Python interpreter lock.
// The bridge keeps the lock on the interpreter thread across consecutive
// Python operations, as taking and dropping it around each one costs more
// than many of the operations themselves. Python threads the program
// started must still run, so the lock is given up
//   - before anything that can block: reading input, file and network
//     operations, waiting for other threads (`before_blocking`);
//   - at a regular interval while native code runs: loops and calls `tick`,
//     which costs one thread-local test while the lock is not kept.
// The bridge installs the hooks; without Python they are never called.
#pragma once

namespace kelvo::blocking {

// Whether this thread keeps the interpreter lock between operations.
extern constinit thread_local bool lock_kept;

using Hook = void (*)();
// `release` gives the kept lock up; `interval` gives it up when it has been
// kept for long enough.
void set_hooks(Hook release, Hook interval);

void release_slow();
void tick_slow();

inline void before_blocking() {
  if (lock_kept) [[unlikely]]
    release_slow();
}

inline void tick() {
  if (lock_kept) [[unlikely]]
    tick_slow();
}

}  // namespace kelvo::blocking
