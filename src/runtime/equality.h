// Structural equality of values, as `contains` and == on values use it.
#pragma once
#include <span>

#include "runtime/value.h"

namespace kelvo {

enum class Eq { False, True, TooDeep };

Eq eq_value(const Value& a, const Value& b, int depth);
Eq eq_seq(std::span<const Value> a, std::span<const Value> b, int depth);

}  // namespace kelvo
