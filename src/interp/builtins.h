// The library tables of the interpreter's own members: the builtin
// functions and the `error` module.
#pragma once
#include "load/library.h"

namespace kelvo {

const Library& builtins_library();

// The text of an int, as `str(n)` makes it.
Value int_text(int64_t i);
const Library& error_library();

}  // namespace kelvo
