// The canonical layout of one source file. The parsed tree is printed back
// rather than the text edited, so spacing, operator parentheses and literal
// spellings come out one way only; what the written layout decides is kept:
// comments (from the lexer's trivia), single blank lines between statements
// and struct fields, and whether a bracketed list or argument list sits on
// one line or one item per line. There is no width limit: every layout
// decision comes from the source's own line numbers.
#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "base/diag.h"

namespace kelvo {

// The formatted text, or the first lexical or syntax error.
std::variant<std::string, Diag> fmt_source(std::string_view text);

}  // namespace kelvo
