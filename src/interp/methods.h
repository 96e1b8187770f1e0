// The library tables of the methods of str, list and map values.
#pragma once
#include "load/library.h"

namespace kelvo {

const Library& str_library();
const Library& list_library();
const Library& map_library();

}  // namespace kelvo
