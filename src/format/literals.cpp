#include "format/literals.h"

#include <charconv>
#include <cmath>

namespace kelvo {

namespace {

// Fixed notation with 324 fractional digits carries every digit a double
// can need to read back; the zeros after the last significant one go.
void push_positional(std::string& out, double value) {
  char buf[720];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 324);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t point = text.find('.');
  size_t end = text.size();
  while (end > point + 2 && text[end - 1] == '0') --end;
  out.append(text.substr(0, end));
}

}  // namespace

void push_float(std::string& out, double value) {
  const double mag = std::fabs(value);
  if (mag >= 1e16 || (mag != 0 && mag < 1e-4)) return push_positional(out, value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out.append(text);
  if (text.find('.') == std::string_view::npos) out += ".0";
}

void push_str_lit(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace kelvo
