// The `math` module: numeric functions of ints and floats and the rounding
// of floats to ints.
#pragma once
#include "interp/interp.h"

namespace kelvo::math {

// Faults "math.NAME: bad arguments" for an unknown member or arguments of
// the wrong kind or count; otherwise never fails.
Value call(Interp& in, Sym member, Args& args);

}  // namespace kelvo::math
