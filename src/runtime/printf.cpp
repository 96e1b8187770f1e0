/*
 * Walks the pieces of a parsed format in order, adding literal text as it is and each verb's
 * argument as text padded to the verb's width. Each verb takes the next argument, which must
 * already be of the verb's kind, as no conversion is tried; %v takes any kind. The first fault
 * ends the walk and is returned as a message, and what was added to the output before it stays
 * there.
 */
#include "runtime/printf.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"
#include "runtime/render.h"

namespace kelvo::fmt {

std::string fixed(double d, uint64_t precision) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Integral digits of a double are at most 309; one for the sign and one
  // for the point.
  std::string out(precision + 320, '\0');
  auto r = std::to_chars(out.data(), out.data() + out.size(), d, std::chars_format::fixed,
                         static_cast<int>(precision));
  // to_chars writes no terminator, so the end it returns is what cuts off the unused zero bytes.
  out.resize(static_cast<size_t>(r.ptr - out.data()));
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
    // Width counts code points, not bytes: "é" is two bytes but gets two spaces at width 3.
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
    // Checked before the read, so a missing argument is never read past the array.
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
        // Without a precision, 2.5 gives "2.500000".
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
  // Surplus arguments show only here, after all the output has been added.
  if (next != nargs) return wrong_count;
  return std::nullopt;
}

}  // namespace kelvo::fmt
