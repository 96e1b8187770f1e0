/*
 * Converts between three ways of naming a place: byte offsets, the protocol's zero-based lines
 * with UTF-16 units, and source positions with one-based lines and code point columns. The free
 * functions walk the text from its start on each call; Lines records the line starts once and
 * suits many lookups in one text. Both share units_before for the step from code points to UTF-16.
 * File URIs are converted here too, byte by byte with percent escapes.
 */
#include "driver/lsp_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "syntax/extent.h"

namespace kelvo::lsp {

namespace {

// The slash is kept because it separates the parts of a path. The parameter is unsigned since
// isalnum is undefined for negative values.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A stray continuation byte counts as one, so a scan over malformed UTF-8 still moves forward.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The byte where zero-based `line` starts, or the text's size past the end.
size_t line_start(std::string_view text, long long line) {
  size_t at = 0;
  for (long long l = 0; l < line; ++l) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  return at;
}

std::string position(long long line, long long character) {
  return "{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(character) + "}";
}

// The UTF-16 units of the first `col - 1` code points of `line`.
long long units_before(std::string_view line, uint32_t col) {
  // A code point of four UTF-8 bytes takes a surrogate pair in UTF-16. In `a😀b`, column 3 has two
  // code points before it and gives 1 + 2 = 3 units. A column past the line's end stops at the
  // newline.
  long long units = 0;
  size_t i = 0;
  for (uint32_t c = 1; c < col && i < line.size() && line[i] != '\n'; ++c) {
    const size_t n = sequence_length(static_cast<unsigned char>(line[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

}  // namespace

std::string uri_of(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const char c : path.string()) {
    const auto u = static_cast<unsigned char>(c);
    if (unreserved(u)) {
      uri += c;
    } else {
      // Room for the percent sign, two digits and the terminating NUL; a plain char could be
      // negative and print more digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      uri += buf;
    }
  }
  return uri;
}

std::optional<std::filesystem::path> path_of(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  uri.remove_prefix(7);
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    // `%20` becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it is
    // kept as it stands.
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path).lexically_normal();
}

std::string position_json(std::string_view text, Span at) {
  return position(at.line - 1, units_before(text.substr(line_start(text, at.line - 1)), at.col));
}

Lines::Lines(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1))
    starts_.push_back(nl + 1);
}

std::string_view Lines::line(uint32_t number) const {
  if (number == 0 || number > starts_.size()) return {};
  const size_t start = starts_[number - 1];
  const size_t end = number < starts_.size() ? starts_[number] - 1 : text_.size();
  return text_.substr(start, end - start);
}

std::string Lines::position_json(Span at) const {
  return position(at.line == 0 ? 0 : at.line - 1, character(at));
}

long long Lines::character(Span at) const {
  return at.line > starts_.size() ? 0 : units_before(line(at.line), at.col);
}

Span Lines::token_end(Span at) const {
  const Span end = kelvo::token_end(line(at.line), Span{1, at.col});
  return Span{at.line, end.col};
}

std::string end_json(std::string_view text) {
  long long line = 0;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    ++line;
    start = nl + 1;
  }
  long long units = 0;
  for (size_t i = start; i < text.size(); i += sequence_length(static_cast<unsigned char>(text[i])))
    units += sequence_length(static_cast<unsigned char>(text[i])) == 4 ? 2 : 1;
  return position(line, units);
}

size_t offset_of(std::string_view text, long long line, long long character) {
  if (line < 0) return 0;
  size_t i = line_start(text, line);
  // A position in the middle of a surrogate pair moves past the whole code point: character 1 on a
  // leading `😀` gives byte 4. The min guards against a sequence cut off by the end of the text.
  for (long long units = 0; units < character && i < text.size() && text[i] != '\n';) {
    const size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    units += n == 4 ? 2 : 1;
    i = std::min(i + n, text.size());
  }
  return i;
}

Span span_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  Span at;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.col = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.col;
    }
  }
  return at;
}

size_t offset_of(std::string_view text, Span at) {
  size_t i = line_start(text, static_cast<long long>(at.line) - 1);
  for (uint32_t col = 1; col < at.col && i < text.size() && text[i] != '\n'; ++col)
    i = std::min(i + sequence_length(static_cast<unsigned char>(text[i])), text.size());
  return i;
}

}  // namespace kelvo::lsp
