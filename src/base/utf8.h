// UTF-8 decoding and code-point counting, shared by the lexer, string values
// and everything that indexes text by code point.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Malformed input yields
// U+FFFD and advances by one byte (or over the longest valid prefix).
char32_t decode(std::string_view s, size_t& i);

void append(std::string& out, char32_t cp);

// Replaces every malformed sequence by U+FFFD.
std::string sanitize(std::string_view s);

bool valid(std::string_view s);

size_t count(std::string_view s);

bool is_ascii(std::string_view s);

}  // namespace kelvo::utf8
