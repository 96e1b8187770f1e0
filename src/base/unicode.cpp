#include "base/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

#include "base/dynlib.h"
#include "base/utf8.h"

namespace kelvo::unicode {

namespace {

// ICU is loaded the first time non-ASCII text needs it. Most runs never do,
// and linking it in would map it, its data and its relocations at the
// start of every run. Its entry points carry the library's major version
// in their names, which the headers spell through macros.
#define KELVO_SPELL2(x) #x
#define KELVO_SPELL(x) KELVO_SPELL2(x)

struct IcuApi {
  decltype(&u_hasBinaryProperty) has_binary_property;
  decltype(&u_isUWhiteSpace) is_white_space;
  decltype(&u_isprint) is_print;
  decltype(&ucasemap_open) casemap_open;
  decltype(&ucasemap_utf8ToUpper) to_upper;
  decltype(&ucasemap_utf8ToLower) to_lower;
  UCaseMap* root = nullptr;  // the root locale: the same mapping everywhere
};

const IcuApi& load() {
  static IcuApi api;
  const char* const file = "libicuuc.so." KELVO_SPELL(U_ICU_VERSION_MAJOR_NUM);
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  UErrorCode err = U_ZERO_ERROR;
  const bool ok = lib &&
                  bind_symbol(lib, api.has_binary_property, KELVO_SPELL(u_hasBinaryProperty)) &&
                  bind_symbol(lib, api.is_white_space, KELVO_SPELL(u_isUWhiteSpace)) &&
                  bind_symbol(lib, api.is_print, KELVO_SPELL(u_isprint)) &&
                  bind_symbol(lib, api.casemap_open, KELVO_SPELL(ucasemap_open)) &&
                  bind_symbol(lib, api.to_upper, KELVO_SPELL(ucasemap_utf8ToUpper)) &&
                  bind_symbol(lib, api.to_lower, KELVO_SPELL(ucasemap_utf8ToLower)) &&
                  (api.root = api.casemap_open("", 0, &err)) != nullptr && U_SUCCESS(err);
  if (!ok) {
    // The build linked against this library: without it no Unicode text
    // can be handled correctly, and carrying on would give wrong results.
    std::fprintf(stderr, "kelvo: cannot load the Unicode library %s\n", file);
    std::exit(70);
  }
  return api;
}

const IcuApi& icu() {
  static const IcuApi& api = load();
  return api;
}

}  // namespace

bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  const IcuApi& u = icu();
  if (u.has_binary_property(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return false;
  if (u.is_white_space(static_cast<UChar32>(cp))) return false;
  return u.is_print(static_cast<UChar32>(cp)) != 0;
}

bool is_space(char32_t cp) { return icu().is_white_space(static_cast<UChar32>(cp)) != 0; }

bool case_map(std::string_view s, bool upper, std::string& out) {
  const IcuApi& u = icu();
  const auto map = upper ? u.to_upper : u.to_lower;
  const auto n = static_cast<int32_t>(s.size());
  // Most text keeps its length; the first call says how much room a longer
  // result needs.
  out.resize(s.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t got = map(u.root, out.data(), static_cast<int32_t>(out.size()), s.data(), n, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(got));
    err = U_ZERO_ERROR;
    got = map(u.root, out.data(), got, s.data(), n, &err);
  }
  if (U_FAILURE(err)) return false;
  out.resize(static_cast<size_t>(got));
  return true;
}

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
