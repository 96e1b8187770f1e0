#include "base/stack_guard.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace kelvo {

namespace {

// Room kept for whatever one statement can still need below the last check:
// nested expressions, rendering, a Python call and its C frames.
constexpr uintptr_t kReserve = uintptr_t{8} << 20;

}  // namespace

constinit thread_local uintptr_t stack_floor = 0;

void mark_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 2 * kReserve)
    stack_floor = reinterpret_cast<uintptr_t>(low) + kReserve;
  pthread_attr_destroy(&attr);
}

}  // namespace kelvo
