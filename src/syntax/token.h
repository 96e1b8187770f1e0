// The 48 token kinds of the language and the positioned token the lexer
// produces. The kind order is fixed: the parser and formatter compare kinds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/diag.h"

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
  union {
    int64_t int_value = 0;  // Int
    double float_value;     // Float
  };
  std::string text;  // Ident and Str

  static Token of(Kind k) {
    Token t;
    t.kind = k;
    return t;
  }
  static Token ident(std::string s) {
    Token t = of(Ident);
    t.text = std::move(s);
    return t;
  }
  static Token str(std::string s) {
    Token t = of(Str);
    t.text = std::move(s);
    return t;
  }
  static Token integer(int64_t v) {
    Token t = of(Int);
    t.int_value = v;
    return t;
  }
  static Token flt(double v) {
    Token t = of(Float);
    t.float_value = v;
    return t;
  }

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
