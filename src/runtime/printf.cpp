#include "runtime/printf.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/unicode.h"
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
    lit.clear();
    Verb v;
    if (is_digit(s[i]) && !read_number(s, i, v.width)) return FmtError{FmtError::WidthTooLarge};
    if (i < s.size() && s[i] == '.') {
      ++i;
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

std::string fixed(double d, uint64_t precision) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Integral digits of a double are at most 309; one for the sign and one
  // for the point.
  std::string out(precision + 320, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), d, std::chars_format::fixed,
                         static_cast<int>(precision));
  out.resize(static_cast<size_t>(r.ptr - out.data()));
  return out;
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
          out.append(buf, r.ptr);
          out += '}';
        }
    }
  }
  out += '"';
  return out;
}

namespace {

std::string bad_argument(char32_t verb) {
  std::string m = "printf: bad argument for %";
  utf8::append(m, verb);
  return m;
}

void pad(std::string& out, const std::string& text, uint64_t width) {
  if (width > 0) {
    size_t n = utf8::count(text);
    if (n < width) out.append(static_cast<size_t>(width - n), ' ');
  }
  out += text;
}

}  // namespace

std::optional<std::string> apply(const std::vector<Piece>& pieces, const Value* args, size_t nargs,
                                 std::string& out) {
  const std::string wrong_count = "printf: wrong argument count";
  size_t next = 0;
  for (const Piece& p : pieces) {
    if (auto* l = std::get_if<Lit>(&p)) {
      out += l->text;
      continue;
    }
    const Verb& v = std::get<Verb>(p);
    if (next == nargs) return wrong_count;
    const Value& a = args[next++];
    std::string text;
    switch (v.verb) {
      case 'd':
        if (!a.is(Value::Int)) return bad_argument(v.verb);
        text = render(a);
        break;
      case 'f':
        if (!a.is(Value::Float)) return bad_argument(v.verb);
        text = fixed(a.as_float(), v.precision.value_or(6));
        break;
      case 's':
        if (!a.is(Value::Str)) return bad_argument(v.verb);
        text = a.text();
        break;
      case 'q':
        if (!a.is(Value::Str)) return bad_argument(v.verb);
        text = quote(a.text());
        break;
      case 't':
        if (!a.is(Value::Bool)) return bad_argument(v.verb);
        text = render(a);
        break;
      case 'v':
        text = render(a);
        break;
      default:
        return bad_argument(v.verb);
    }
    pad(out, text, v.width);
  }
  if (next != nargs) return wrong_count;
  return std::nullopt;
}

}  // namespace kelvo::fmt
