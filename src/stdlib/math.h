// The `math` module: numeric functions of ints and floats, the rounding of
// floats to ints, and the constants pi and e.
#pragma once
#include "load/library.h"

namespace kelvo::math {

// Every member faults "math.NAME: bad arguments" for arguments of the wrong
// kind or count and otherwise never fails.
const Library& library();

}  // namespace kelvo::math
