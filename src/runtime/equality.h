// Structural equality of values, as `contains` and == on values use it.
#pragma once
#include <vector>

#include "runtime/value.h"

namespace kelvo {

enum class Eq { False, True, TooDeep };

Eq eq_value(const Value& a, const Value& b, int depth);
Eq eq_seq(const std::vector<Value>& a, const std::vector<Value>& b, int depth);

}  // namespace kelvo
