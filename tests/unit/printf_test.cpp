/*
 * Runs format strings through `fmt::parse`, which splits them into literals and verbs, and then
 * through `fmt::apply`, which fits the arguments to them. Parse errors and faults come back as
 * text just like output, so a table needs one wanted string per case. The piece list and
 * `fmt::fixed` are also checked directly.
 */
#include "runtime/printf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

// Formats through the parser; the fault or parse message when it fails.
std::string sprintf_(std::string_view format, std::vector<Value> args) {
  auto parsed = fmt::parse(format);
  if (auto* e = std::get_if<fmt::FmtError>(&parsed)) return e->msg("printf");
  std::string out;
  auto fault = fmt::apply(std::get<std::vector<fmt::Piece>>(parsed), args.data(), args.size(), out);
  // A fault replaces the output, so whatever `apply` had written to `out` by then is not returned.
  return fault ? *fault : out;
}

TEST(Printf, ParsesPieces) {
  auto parsed = fmt::parse("a%%b%5.2fc%.d%vé");
  auto& p = std::get<std::vector<fmt::Piece>>(parsed);
  // `%%` joins the literal text around it as a plain `%`. A dot without digits leaves the
  // precision empty, so `%.d` parses like `%d`.
  std::vector<fmt::Piece> want = {
      fmt::Lit{"a%b"},
      fmt::Verb{5, 2, U'f'},
      fmt::Lit{"c"},
      fmt::Verb{0, std::nullopt, U'd'},
      fmt::Verb{0, std::nullopt, U'v'},
      fmt::Lit{"é"},
  };
  EXPECT_EQ(p, want);
  EXPECT_TRUE(std::get<std::vector<fmt::Piece>>(fmt::parse("")).empty());
  // There are no flags: `-` is taken as the verb itself, and `3d` becomes literal text.
  auto dash = std::get<std::vector<fmt::Piece>>(fmt::parse("%-3d"));
  EXPECT_EQ(dash, (std::vector<fmt::Piece>{fmt::Verb{0, std::nullopt, U'-'}, fmt::Lit{"3d"}}));
}

TEST(Printf, ParseErrors) {
  struct Case {
    const char* format;
    const char* msg;
  };
  // Sizes up to 1048576 are accepted. A larger one is reported before the missing verb, as
  // `%9999999` shows, and digits beyond 64 bits give the same message.
  const Case cases[] = {
      {"%", "printf: format ends inside a verb"},
      {"%5", "printf: format ends inside a verb"},
      {"%5.", "printf: format ends inside a verb"},
      {"%.3", "printf: format ends inside a verb"},
      {"%1048577d", "printf: width too large"},
      {"%9999999", "printf: width too large"},
      {"%99999999999999999999999d", "printf: width too large"},
      {"%.1048577f", "printf: precision too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(sprintf_(c.format, {}), c.msg) << c.format;
  EXPECT_TRUE(std::holds_alternative<std::vector<fmt::Piece>>(fmt::parse("%1048576d")));
}

TEST(Printf, Formats) {
  struct Case {
    const char* format;
    std::vector<Value> args;
    std::string want;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // A leading zero does not ask for zero padding: `%05d` puts three spaces before 42. The double
  // nearest to 2.675 lies just below it, hence 2.67, and the tie 2.5 goes to the even 2. Width
  // counts code points, so `héé` fills three places with its five bytes.
  const Case cases[] = {
      {"%05d", {Value::integer(42)}, "   42"},
      {"%d", {Value::integer(INT64_MIN)}, "-9223372036854775808"},
      {"%f", {Value::flt(1.0)}, "1.000000"},
      {"%.2f", {Value::flt(2.675)}, "2.67"},
      {"%.0f", {Value::flt(2.5)}, "2"},
      {"%.f", {Value::flt(1.5)}, "1.500000"},
      {"%f", {Value::flt(-0.0)}, "-0.000000"},
      {"%f %f %f", {Value::flt(nan), Value::flt(inf), Value::flt(-inf)}, "NaN inf -inf"},
      {"%.30f", {Value::flt(0.1)}, "0.100000000000000005551115123126"},
      {"%f", {Value::flt(1e22)}, "10000000000000000000000.000000"},
      {"%3s|", {Value::str("héé")}, "héé|"},
      {"%4s|", {Value::str("é")}, "   é|"},
      {"%q", {Value::str("a\"b\n")}, "\"a\\\"b\\n\""},
      {"%q", {Value::str("it's\t\\\x01\u0301")}, "\"it's\\t\\\\\\u{1}\\u{301}\""},
      {"%t %v", {Value::boolean(true), Value::list({Value::integer(1)})}, "true [1]"},
      {"100%%", {}, "100%"},
      {"%d %d", {Value::integer(1)}, "printf: wrong argument count"},
      {"%d", {Value::integer(1), Value::integer(2)}, "printf: wrong argument count"},
      {"%d", {Value::flt(1.5)}, "printf: bad argument for %d"},
      {"%-3d", {Value::integer(1)}, "printf: bad argument for %-"},
      {"%x", {Value::integer(1)}, "printf: bad argument for %x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sprintf_(c.format, c.args), c.want) << c.format;
}

TEST(Printf, FixedIsExactAtLargePrecision) {
  std::string s = fmt::fixed(0.1, 70000);
  ASSERT_EQ(s.size(), 70002u);
  EXPECT_EQ(s.substr(0, 22), "0.10000000000000000555");
  // The double 0.1 has exactly 55 decimals, the last at index 56, so only zeros may follow from
  // index 60.
  EXPECT_EQ(s.find_first_not_of('0', 60), std::string::npos);
}

}  // namespace
}  // namespace kelvo
