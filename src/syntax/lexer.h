// Source text to tokens. One pass over code points with one code point of
// look-ahead (two after a digit and a dot); the first error ends the pass.
#pragma once
#include <string_view>
#include <variant>
#include <vector>

#include "base/diag.h"
#include "syntax/token.h"

namespace kelvo {

struct Comment {
  std::string text;   // after the two slashes, untrimmed
  uint32_t line = 0;
  bool own_line = false;
};

struct Trivia {
  std::vector<Comment> comments;
  std::vector<uint32_t> blank_lines;
};

using Tokens = std::vector<Spanned>;

struct LexResult {
  Tokens tokens;
  Trivia trivia;
};

// The parser's entry: tokens or the first lexical error (a Diag with a span
// and no file).
std::variant<Tokens, Diag> lex(std::string_view src);

// The formatter's entry: tokens plus comments and blank lines.
std::variant<LexResult, Diag> lex_trivia(std::string_view src);

}  // namespace kelvo
