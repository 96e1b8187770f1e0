// How much native stack the current thread has left. A thread that runs
// programs records its stack's bounds when it starts; the interpreter asks
// at every call and nested block, so deep recursion through nested
// statements ends in a clean fault before the stack runs out, whatever each
// level happens to cost (sanitizer builds use several times more).
#pragma once
#include <cstdint>

namespace kelvo {

// Records the calling thread's stack bounds; threads that never call this
// are not guarded.
void mark_stack_bounds();

// The lowest stack address the calling thread may go down to; zero for an
// unguarded thread.
extern constinit thread_local uintptr_t stack_floor;

// True when the calling thread is guarded and less than a safe reserve of
// its stack remains. Asked at every call: inline.
inline bool stack_nearly_full() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_floor;
}

}  // namespace kelvo
