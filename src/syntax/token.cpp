/*
 * Maps between token kinds and their text, and compares tokens by value. One table indexed by kind
 * supplies the fixed spellings, which `describe` falls back on for tokens without a payload;
 * `keyword` goes the other way with its own comparisons, so a new keyword must be added to both.
 */
#include "syntax/token.h"

#include <array>
#include <cstring>

namespace kelvo {

namespace {
// Entries must follow the order of `Token::Kind`, since the kind is the index; a missing one would
// shift those after it.
constexpr std::array<std::string_view, Token::kKinds> kSpellings = {
    "identifier", "integer", "float", "string",
    "fn", "struct", "import", "py", "return", "if", "else", "for", "range", "break", "continue",
    "check", "with", "none", "true", "false",
    "(", ")", "{", "}", "[", "]", ",", ".", ":",
    ":=", "=", "==", "!=", "<", "<=", ">", ">=",
    "+", "-", "*", "/", "%", "@", "&&", "||", "!", "?",
    "newline",
};
}  // namespace

bool Token::operator==(const Token& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Int: return int_value == o.int_value;
    // Equal bits make a NaN equal to its own copy; the `==` makes 0.0 equal to -0.0, whose bits
    // differ.
    case Float: return std::memcmp(&float_value, &o.float_value, sizeof(double)) == 0 ||
                       float_value == o.float_value;
    case Ident:
    case Str: return text == o.text;
    default: return true;
  }
}

std::string_view spelling(Token::Kind k) { return kSpellings[k]; }

// Switching on length leaves at most four comparisons: "iff" is compared only with "for", then
// falls out to Ident.
Token::Kind keyword(std::string_view w) {
  switch (w.size()) {
    case 2:
      if (w == "fn") return Token::Fn;
      if (w == "py") return Token::Py;
      if (w == "if") return Token::If;
      break;
    case 3:
      if (w == "for") return Token::For;
      break;
    case 4:
      if (w == "else") return Token::Else;
      if (w == "with") return Token::With;
      if (w == "none") return Token::None;
      if (w == "true") return Token::True;
      break;
    case 5:
      if (w == "range") return Token::Range;
      if (w == "break") return Token::Break;
      if (w == "check") return Token::Check;
      if (w == "false") return Token::False;
      break;
    case 6:
      if (w == "struct") return Token::Struct;
      if (w == "import") return Token::Import;
      if (w == "return") return Token::Return;
      break;
    case 8:
      if (w == "continue") return Token::Continue;
      break;
  }
  return Token::Ident;
}

std::string describe(const Token& t) {
  switch (t.kind) {
    case Token::Ident: return t.text;
    case Token::Int: return std::to_string(t.int_value);
    // `std::to_string` writes fixed decimals, so 0.5 reads 0.500000, not as typed.
    case Token::Float: return std::to_string(t.float_value);
    case Token::Str: return "\"" + t.text + "\"";
    default: return std::string(spelling(t.kind));
  }
}

}  // namespace kelvo
