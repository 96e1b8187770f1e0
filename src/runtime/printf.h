// printf and sprintf at run time: formatting values by the pieces of a
// parsed format.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/format_spec.h"
#include "runtime/value.h"

namespace kelvo::fmt {

// Formats the arguments by the pieces into `out`. On misuse (the argument
// count, an argument of the wrong kind) returns the fault message instead.
std::optional<std::string> apply(const std::vector<Piece>& pieces, const Value* args, size_t nargs,
                                 std::string& out);

// %f: fixed point with exactly `precision` digits, exact for any precision.
std::string fixed(double d, uint64_t precision);

}  // namespace kelvo::fmt
