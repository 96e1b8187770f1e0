#include "runtime/budget.h"

#include <malloc.h>

// Under a sanitizer the heap is the sanitizer's allocator, not malloc's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVO_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVO_SANITIZER_HEAP 1
#endif
#ifdef KELVO_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace kelvo::memory {

namespace {

constinit thread_local uint64_t limit = 0;

// Smaller requests are left to the interpreter's regular checks: reading
// the heap's figures costs more than they do.
constexpr uint64_t kLargeRequest = uint64_t{64} << 10;

uint64_t heap_in_use() {
#ifdef KELVO_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace

constinit thread_local uint64_t str_cap = kMaxStrBytes;

void set_budget(uint64_t bytes) { limit = bytes; }
uint64_t budget() { return limit; }

bool allows(uint64_t bytes) {
  if (limit == 0 || bytes < kLargeRequest) [[likely]]
    return true;
  return bytes <= limit && heap_in_use() <= limit - bytes;
}

bool within() { return limit == 0 || heap_in_use() <= limit; }

}  // namespace kelvo::memory
