// Unicode properties the language needs (printability, white space), full
// case mapping, and the debug rendering of characters used by messages.
#pragma once
#include <string>
#include <string_view>

namespace kelvo::unicode {

bool is_printable(char32_t cp);
bool is_space(char32_t cp);

// The upper or lower case of UTF-8 text by the root locale's full mapping
// (no language-specific rules), into `out`; false if the text cannot be
// mapped.
bool case_map(std::string_view s, bool upper, std::string& out);

// A character in single quotes with non-printable characters escaped:
// '\n', '\'', '\u{7f}'.
std::string debug_char(char32_t cp);

}  // namespace kelvo::unicode
