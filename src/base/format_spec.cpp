/*
 * Splits a printf format into literal runs and verbs in one left-to-right pass, and words the
 * errors that pass can return. Parsing stops at the first error and yields no pieces then.
 */
#include "base/format_spec.h"

#include "base/utf8.h"

namespace kelvo::fmt {

std::string FmtError::msg(std::string_view name) const {
  std::string out(name);
  switch (kind) {
    case EndsInsideVerb:
      return out + ": format ends inside a verb";
    case WidthTooLarge:
      return out + ": width too large";
    case PrecisionTooLarge:
      return out + ": precision too large";
  }
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at s[i]; false when its value exceeds the limit
// (the whole run is consumed either way).
bool read_number(std::string_view s, size_t& i, uint64_t& value) {
  value = 0;
  bool ok = true;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (ok) {
      value = value * 10 + static_cast<uint64_t>(s[i] - '0');
      // Growth stops at the first value past the limit, so a run of any length cannot overflow:
      // 1048577 fails, and later digits are only skipped.
      if (value > kMaxWidth) ok = false;
    }
  }
  return ok;
}

}  // namespace

std::variant<std::vector<Piece>, FmtError> parse(std::string_view s) {
  std::vector<Piece> out;
  std::string lit;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      lit += s[i++];
      continue;
    }
    ++i;
    if (i < s.size() && s[i] == '%') {
      lit += '%';
      ++i;
      continue;
    }
    if (i == s.size()) return FmtError{FmtError::EndsInsideVerb};
    if (!lit.empty()) out.emplace_back(Lit{std::move(lit)});
    // A moved-from string has no promised content, so it is emptied before the next literal run.
    lit.clear();
    Verb v;
    if (is_digit(s[i]) && !read_number(s, i, v.width)) return FmtError{FmtError::WidthTooLarge};
    if (i < s.size() && s[i] == '.') {
      ++i;
      // "%.f" leaves the precision unset, while "%.0f" sets it to 0.
      if (i < s.size() && is_digit(s[i])) {
        uint64_t p;
        if (!read_number(s, i, p)) return FmtError{FmtError::PrecisionTooLarge};
        v.precision = p;
      }
    }
    if (i == s.size()) return FmtError{FmtError::EndsInsideVerb};
    v.verb = utf8::decode(s, i);
    out.emplace_back(v);
  }
  if (!lit.empty()) out.emplace_back(Lit{std::move(lit)});
  return out;
}

}  // namespace kelvo::fmt
