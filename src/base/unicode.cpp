#include "base/unicode.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "base/utf8.h"

namespace kelvo::unicode {

bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return false;
  if (u_isUWhiteSpace(static_cast<UChar32>(cp))) return false;
  return u_isprint(static_cast<UChar32>(cp)) != 0;
}

bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string debug_char(char32_t cp) {
  std::string out = "'";
  switch (cp) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (is_printable(cp)) {
        utf8::append(out, cp);
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
        out += buf;
      }
  }
  return out + "'";
}

}  // namespace kelvo::unicode
