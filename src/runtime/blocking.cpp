#include "runtime/blocking.h"

namespace kelvo::blocking {

constinit thread_local StepFlags flags;
constinit std::atomic<bool> interrupt_requested{false};

namespace {
constinit Hook release_hook = nullptr;
constinit Hook interval_hook = nullptr;
}  // namespace

void set_hooks(Hook release, Hook interval) {
  release_hook = release;
  interval_hook = interval;
}

void release_slow() {
  if (release_hook) release_hook();
}

void tick_slow() {
  // The clock is read only every so many ticks.
  constinit thread_local unsigned countdown = 0;
  if (countdown-- != 0) return;
  countdown = 255;
  if (interval_hook) interval_hook();
}

}  // namespace kelvo::blocking
