/*
 * Clips, trims and quotes UTF-8 text by whole code points. Clipping and backward trimming find a
 * boundary by stepping back over continuation bytes (10xxxxxx), while forward scans let the
 * decoder advance the index. The white space test settles ASCII by itself and asks the Unicode
 * tables only about the rest.
 */
#include "base/text.h"

#include <charconv>
#include <cstdio>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

// The start of the code point that ends at `to` (exclusive).
size_t prev_boundary(std::string_view s, size_t to) {
  // `to` must be above 0, or this wraps; trim_space calls only while `to` > `from`.
  size_t at = to - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// `s` cut to at most `limit` bytes at a code point boundary, and "...".
void append_clipped(std::string& out, std::string_view s, size_t limit) {
  if (s.size() <= limit) {
    out.append(s);
    return;
  }
  // s[limit] is the first byte dropped. If it continues a code point, the cut moves back to that
  // one's start: with limit 200 and a 3-byte character begun at 199, 199 bytes stay.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  out.append(s.substr(0, end)).append("...");
}

}  // namespace

std::string clip_message(std::string_view message) {
  std::string words;
  for (size_t i = 0; i < message.size();) {
    size_t end = message.find(' ', i);
    if (end == std::string_view::npos) end = message.size();
    append_clipped(words, message.substr(i, end - i), kClipWord);
    if (end < message.size()) words.push_back(' ');
    i = end + 1;
  }
  std::string out;
  // The dots come on top of the limit, so the result can reach 2003 bytes.
  append_clipped(out, words, kClipMessage);
  return out;
}

bool space_at(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return ascii_space(static_cast<char>(b));
  }
  return unicode::is_space(utf8::decode(s, i));
}

std::string_view trim_space(std::string_view s) {
  size_t from = 0;
  while (from < s.size()) {
    size_t at = from;
    // space_at moves `at` past other characters too, so `from` takes it only after a match.
    if (!space_at(s, at)) break;
    from = at;
  }
  size_t to = s.size();
  while (to > from) {
    const size_t start = prev_boundary(s, to);
    size_t at = start;
    if (!space_at(s, at)) break;
    to = start;
  }
  return s.substr(from, to - from);
}

std::string quote(std::string_view s, CodePointEscape style) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = utf8::decode(s, i);
    switch (cp) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (unicode::is_printable(cp)) {
          utf8::append(out, cp);
        } else if (style == CodePointEscape::FixedWidth) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
          out += "\\u{";
          // to_chars writes no terminator; r.ptr marks the end of the digits.
          out.append(buf, r.ptr);
          out += '}';
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kelvo
