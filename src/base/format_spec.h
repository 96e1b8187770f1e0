// The printf format language as text: a format parsed into literal pieces
// and verbs. Free of run-time values, so the checker reads literal formats
// with the same parser that printf and sprintf use at run time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

}  // namespace kelvo::fmt
