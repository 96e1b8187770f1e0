/*
 * Finds where a token ends by scanning the source text again, so tokens need not carry a length.
 * token_end picks out the line, walks code points to the byte at the given column, has token_bytes
 * measure the token there, and turns that byte length back into columns. The helpers keep no state
 * between calls.
 */
#include "syntax/extent.h"

#include <array>

namespace kelvo {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

std::string_view line_of(std::string_view src, uint32_t line) {
  size_t begin = 0;
  for (uint32_t l = 1; l < line; ++l) {
    begin = src.find('\n', begin);
    if (begin == std::string_view::npos) return {};
    ++begin;
  }
  const size_t end = src.find('\n', begin);
  return src.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// The byte length of the token at the start of `rest`.
size_t token_bytes(std::string_view rest) {
  // `rest` must not be empty; token_end returns before the call when the column is past the line.
  const char c = rest[0];
  size_t n = 1;
  if (word_char(c)) {
    // A dot continues only a token that began with a digit: `1.5` is one token, while `x.f` ends
    // after `x`.
    const bool number = c >= '0' && c <= '9';
    while (n < rest.size() && (word_char(rest[n]) || (number && rest[n] == '.'))) ++n;
    return n;
  }
  if (c == '"' || c == '`') {
    while (n < rest.size() && rest[n] != c) n += rest[n] == '\\' && c == '"' ? 2 : 1;
    return n < rest.size() ? n + 1 : rest.size();
  }
  static constexpr std::array<std::string_view, 7> kPairs = {
      ":=", "==", "!=", "<=", ">=", "&&", "||"};
  for (std::string_view p : kPairs)
    if (rest.starts_with(p)) return 2;
  while (n < rest.size() && continuation(rest[n])) ++n;
  return n;
}

}  // namespace

Span token_end(std::string_view src, Span at) {
  const std::string_view line = line_of(src, at.line);
  size_t b = 0;
  for (uint32_t col = 1; col < at.col && b < line.size(); ++col) {
    ++b;
    while (b < line.size() && continuation(line[b])) ++b;
  }
  // A carriage return before the newline counts as the end of the line too.
  if (b >= line.size() || line[b] == '\r') return at;
  const std::string_view token = line.substr(b, token_bytes(line.substr(b)));
  uint32_t cps = 0;
  for (char c : token) cps += continuation(c) ? 0 : 1;
  return Span{at.line, at.col + cps};
}

}  // namespace kelvo
