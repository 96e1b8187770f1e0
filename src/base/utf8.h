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

// Code points are counted by the bytes that start one (every byte but a
// continuation byte 10xxxxxx), eight bytes a step.
size_t count(std::string_view s);

// The offset of the code point `n` code points after the one that starts
// at byte `at`, or the size of `s` when fewer follow.
size_t advance(std::string_view s, size_t at, size_t n);

// The offset of the code point `n` code points before the one that starts
// at byte `at`, or 0 when fewer precede it.
size_t retreat(std::string_view s, size_t at, size_t n);

// Whether byte `c` starts a code point.
inline bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The offset of the code point after the one that starts at byte `at`
// (below the size of `s`), or the size of `s` after the last.
inline size_t next(std::string_view s, size_t at) {
  do {
    ++at;
  } while (at < s.size() && !starts_code_point(s[at]));
  return at;
}

bool is_ascii(std::string_view s);

}  // namespace kelvo::utf8
