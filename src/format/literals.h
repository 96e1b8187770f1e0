// Literal spellings of the canonical layout: floats never in exponent form,
// strings with only the four escapes the lexer knows.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// The shortest text that reads back as `value`, with at least one digit
// after the point; outside [1e-4, 1e16) the exact decimal expansion
// instead, since the language has no exponent notation.
void push_float(std::string& out, double value);

// `text` as a double-quoted literal: tab, line feed, double quote and
// backslash escaped, everything else as it is.
void push_str_lit(std::string& out, std::string_view text);

}  // namespace kelvo
