// How much native stack the current thread has left. A thread that runs
// programs records its stack's bounds when it starts; the interpreter asks
// at every call and nested block, so deep recursion through nested
// statements ends in a clean fault before the stack runs out, whatever each
// level happens to cost (sanitizer builds use several times more).
#pragma once

namespace kelvo {

// Records the calling thread's stack bounds; threads that never call this
// are not guarded.
void mark_stack_bounds();

// True when the calling thread is guarded and less than a safe reserve of
// its stack remains.
bool stack_nearly_full();

}  // namespace kelvo
