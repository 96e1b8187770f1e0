// The printf format language: parsing a format into pieces (shared by the
// checker for literal formats and by printf/sprintf at run time) and
// formatting values by those pieces.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/value.h"

namespace kelvo::fmt {

// Widths and precisions above this are rejected while parsing.
constexpr uint64_t kMaxWidth = 1048576;

struct Lit {
  std::string text;
  bool operator==(const Lit&) const = default;
};

struct Verb {
  uint64_t width = 0;
  std::optional<uint64_t> precision;
  char32_t verb = 0;
  bool operator==(const Verb&) const = default;
};

using Piece = std::variant<Lit, Verb>;

struct FmtError {
  enum Kind { EndsInsideVerb, WidthTooLarge, PrecisionTooLarge };
  Kind kind;
  // The message with the calling builtin's name in front.
  std::string msg(std::string_view name) const;
};

std::variant<std::vector<Piece>, FmtError> parse(std::string_view format);

// Formats the arguments by the pieces into `out`. On misuse (the argument
// count, an argument of the wrong kind) returns the fault message instead.
std::optional<std::string> apply(const std::vector<Piece>& pieces, const Value* args, size_t nargs,
                                 std::string& out);

// %f: fixed point with exactly `precision` digits, exact for any precision.
std::string fixed(double d, uint64_t precision);

// How `quote` writes a code point that is not printable.
enum class CodePointEscape {
  Braced,      // \u{7f}: the language's own form
  FixedWidth,  // \U0000007f: the only form Python source accepts
};

// %q: the string in double quotes with escapes.
std::string quote(std::string_view s, CodePointEscape style = CodePointEscape::Braced);

}  // namespace kelvo::fmt
