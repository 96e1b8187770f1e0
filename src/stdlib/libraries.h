// Every library table, for tools that list them all: the documentation's
// check that each builtin, method and standard member is described.
#pragma once
#include <span>

#include "load/library.h"

namespace kelvo {

std::span<const Library* const> libraries();

}  // namespace kelvo
