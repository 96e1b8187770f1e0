// Where the token that starts at a position ends, so a diagnostic that
// points at a token's start can be shown as a range over the whole token.
#pragma once
#include <string_view>

#include "base/diag.h"

namespace kelvo {

// The position just past the token that starts at `at` in `src` (columns
// count code points, as the lexer's do). A token runs to the end of its
// line at most; a position past the end of its line is returned unchanged.
Span token_end(std::string_view src, Span at);

}  // namespace kelvo
