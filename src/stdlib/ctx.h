// The `ctx` module: making cancellation handles (background, with a
// deadline, observing Ctrl-C) and asking them whether they are done.
#pragma once
#include "load/library.h"

namespace kelvo::ctx {

// `ctx.background`, `ctx.timeout`, `ctx.interrupt`. Wrong arguments fault
// "ctx.NAME: bad arguments", a parent that is not a Ctx "ctx: bad
// arguments".
const Library& library();

// The methods of a handle, `c.err()` and `c.done()` (library "Ctx").
const Library& methods();

}  // namespace kelvo::ctx
