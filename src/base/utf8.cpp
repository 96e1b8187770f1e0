#include "base/utf8.h"

#include <cstring>

namespace kelvo::utf8 {

char32_t decode(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if ((b & 0xC0) != 0x80) {
      i = j;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i = j;
    return kReplacement;
  }
  i = j;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (decode(s, i) == kReplacement) {
      // A literal U+FFFD in the text is valid; a decoding failure is not.
      if (i - start != 3 || s.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::string sanitize(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) append(out, decode(s, i));
  return out;
}

namespace {

constexpr uint64_t kLowBits = 0x0101010101010101ULL;

uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// How many of the eight bytes of `w` start a code point: a byte does
// unless its top bits are 10. The lowest bit of each byte says so, and
// the multiplication sums those bits into the top byte.
size_t starts_in(uint64_t w) {
  const uint64_t starts = ((~w >> 7) | (w >> 6)) & kLowBits;
  return static_cast<size_t>((starts * kLowBits) >> 56);
}

}  // namespace

size_t count(std::string_view s) {
  const char* p = s.data();
  size_t n = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) n += starts_in(word_at(p + i));
  for (; i < s.size(); ++i) n += starts_code_point(p[i]);
  return n;
}

size_t advance(std::string_view s, size_t at, size_t n) {
  const char* p = s.data();
  const size_t size = s.size();
  // A step or two, as in a walk through the text, byte by byte.
  if (n <= 2) {
    for (; n > 0 && at < size; --n) at = next(s, at);
    return at;
  }
  // Whole words while the code point sought lies beyond them.
  for (size_t c; at + 8 <= size && (c = starts_in(word_at(p + at))) <= n; at += 8) n -= c;
  for (; at < size; ++at) {
    if (!starts_code_point(p[at])) continue;
    if (n == 0) return at;
    --n;
  }
  return size;
}

size_t retreat(std::string_view s, size_t at, size_t n) {
  for (; n > 0 && at > 0; --n) {
    do {
      --at;
    } while (at > 0 && !starts_code_point(s[at]));
  }
  return at;
}

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: every string value is checked once when made.
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace kelvo::utf8
