// Cycle collection. Reference counting frees every value as soon as its
// last holder lets go, except values that hold themselves: a closure that
// captures its own variable, a list appended into itself, a struct whose
// list holds a copy of the struct. Those are found here.
//
// Every container (list, map, struct, tuple, closure) is known to its
// thread's collector from construction to destruction. When their number
// has doubled since the last collection (and is past a floor), making the
// next container first runs a collection over all of them, by trial
// deletion:
//   1. each container starts with its reference count; every reference
//      from one container to another (through a closure's captured cells
//      too: cells are taken in as nodes of their own) takes one off. What
//      is left counts the holders outside the containers: variables,
//      frames, temporaries of the running code, the bridge;
//   2. containers and cells with holders outside, and everything they
//      reach, are alive;
//   3. the rest can only be reached from itself: each is held once more,
//      emptied (which breaks the cycles), then let go, so it is freed
//      through the ordinary release path.
// The cost of a collection is linear in the containers alive, and the
// doubling threshold makes it amortised constant per container made.
#pragma once
#include <cstddef>

namespace kelvo::cycles {

// Runs a collection now; returns how many containers it freed.
size_t collect();

// How many containers this thread holds.
size_t tracked();

}  // namespace kelvo::cycles
