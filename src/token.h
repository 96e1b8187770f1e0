// The 48 token kinds of the language and the positioned token the lexer
// produces. The kind order is fixed: the parser and formatter compare kinds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "diag.h"

namespace kelvo {

struct Token {
  enum Kind : uint8_t {
    Ident, Int, Float, Str,
    Fn, Struct, Import, Py, Return, If, Else, For, Range, Break, Continue, Check, With,
    None, True, False,
    LParen, RParen, LBrace, RBrace, LBracket, RBracket, Comma, Dot, Colon,
    Define, Assign, EqEq, NotEq, Lt, Le, Gt, Ge,
    Plus, Minus, Star, Slash, Percent, At, AndAnd, OrOr, Bang, Question,
    Newline,
  };
  static constexpr int kKinds = 48;

  Kind kind = Newline;
  int64_t int_value = 0;     // Int
  double float_value = 0;    // Float
  std::string text;          // Ident and Str

  static Token of(Kind k) { return Token{k, 0, 0, {}}; }
  static Token ident(std::string s) { return Token{Ident, 0, 0, std::move(s)}; }
  static Token str(std::string s) { return Token{Str, 0, 0, std::move(s)}; }
  static Token integer(int64_t v) { return Token{Int, v, 0, {}}; }
  static Token flt(double v) { return Token{Float, 0, v, {}}; }

  // Kind and, for the four payload kinds, the payload.
  bool operator==(const Token& o) const;
};

struct Spanned {
  Token tok;
  Span span;
};

// The source spelling of a fixed token ("fn", ":=", "||") or a short
// description of a payload kind ("identifier").
std::string_view spelling(Token::Kind k);

// The keyword kind for a word, or Ident.
Token::Kind keyword(std::string_view word);

// A token as it reads in source, for tree dumps and debugging.
std::string describe(const Token& t);

}  // namespace kelvo
