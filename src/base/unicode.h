// Unicode properties the language needs (printability, white space) and the
// debug rendering of characters used by messages.
#pragma once
#include <string>

namespace kelvo::unicode {

bool is_printable(char32_t cp);
bool is_space(char32_t cp);

// A character in single quotes with non-printable characters escaped:
// '\n', '\'', '\u{7f}'.
std::string debug_char(char32_t cp);

}  // namespace kelvo::unicode
