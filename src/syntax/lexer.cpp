/*
 * Turns source text into tokens in one forward pass. Lexer::run picks a handler by the current
 * byte, and each handler appends through push and moves the byte offset and the column forward
 * together, so spans stay in step with the text. A handler that can fail stores its Diag and
 * returns false, and run then moves that Diag out as the result. Both public functions run the
 * same code and differ only in whether a Trivia is passed to collect comments and blank lines.
 * Since run moves the tokens out, a Lexer serves for a single run.
 */
#include "syntax/lexer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

constexpr const char* kBadEscape = "bad escape";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

class Lexer {
 public:
  Lexer(std::string_view src, Trivia* trivia) : src_(src), trivia_(trivia) {}

  std::variant<Tokens, Diag> run() {
    // Source text averages several bytes per token; reserving up front keeps
    // the token vector from being copied as it grows.
    tokens_.reserve(src_.size() / 4 + 16);
    if (src_.size() >= 2 && src_[0] == '#' && src_[1] == '!') {
      size_t nl = src_.find('\n');
      i_ = nl == std::string_view::npos ? src_.size() : nl;
    }
    while (i_ < src_.size()) {
      const char c = src_[i_];
      switch (c) {
        case ' ': case '\t': case '\r':
          ++i_, ++col_;
          break;
        case '\n':
          line_break();
          break;
        case '"':
          if (!string_literal()) return std::move(*err_);
          break;
        case '/':
          if (peek(1) == '/') {
            comment();
          } else {
            emit(Token::Slash, 1);
          }
          break;
        case '(': emit(Token::LParen, 1); break;
        case ')': emit(Token::RParen, 1); break;
        case '{': emit(Token::LBrace, 1); break;
        case '}': emit(Token::RBrace, 1); break;
        case '[': emit(Token::LBracket, 1); break;
        case ']': emit(Token::RBracket, 1); break;
        case ',': emit(Token::Comma, 1); break;
        case '.': emit(Token::Dot, 1); break;
        case '+': emit(Token::Plus, 1); break;
        case '-': emit(Token::Minus, 1); break;
        case '*': emit(Token::Star, 1); break;
        case '%': emit(Token::Percent, 1); break;
        case '@': emit(Token::At, 1); break;
        case '?': emit(Token::Question, 1); break;
        case ':': with_eq(Token::Colon, Token::Define); break;
        case '=': with_eq(Token::Assign, Token::EqEq); break;
        case '!': with_eq(Token::Bang, Token::NotEq); break;
        case '<': with_eq(Token::Lt, Token::Le); break;
        case '>': with_eq(Token::Gt, Token::Ge); break;
        case '&':
          if (peek(1) != '&') return Diag::at(here(), "expected &&");
          emit(Token::AndAnd, 2);
          break;
        case '|':
          if (peek(1) != '|') return Diag::at(here(), "expected ||");
          emit(Token::OrOr, 2);
          break;
        default:
          if (is_digit(c)) {
            if (!number()) return std::move(*err_);
          } else if (is_ident_start(c)) {
            word();
          } else {
            // Decoding advances a copy of the offset; the span comes from line_ and col_, which
            // still point at the character.
            size_t j = i_;
            char32_t cp = utf8::decode(src_, j);
            return Diag::at(here(), "unexpected character " + unicode::debug_char(cp));
          }
      }
    }
    return std::move(tokens_);
  }

 private:
  // Past the end this yields a NUL, which matches none of the characters the callers test for, so
  // they need no bounds check.
  char peek(size_t ahead) const {
    return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0';
  }
  Span here() const { return Span{line_, col_}; }

  // Tokens are built in place: the token list is the lexer's main cost.
  // One copy of this, called from every kind of token, instead of the
  // vector's growth path inlined at each of them.
  [[gnu::noinline]] Token& push(Token::Kind k, Span at) {
    Spanned& s = tokens_.emplace_back();
    s.tok.kind = k;
    s.span = at;
    on_line_ = true;
    return s.tok;
  }

  // An ASCII token of `len` bytes at the current position.
  void emit(Token::Kind k, uint32_t len) {
    push(k, here());
    i_ += len;
    col_ += len;
  }

  // Takes the longer token when it can: `:=` becomes one Define, while `:` before anything else is
  // a Colon.
  void with_eq(Token::Kind one, Token::Kind two) {
    if (peek(1) == '=') {
      emit(two, 2);
    } else {
      emit(one, 1);
    }
  }

  [[gnu::noinline]] void line_break() {
    // Must run before on_line_ is cleared and line_ advances, since both still describe the line
    // that is ending.
    if (trivia_ && !on_line_) trivia_->blank_lines.push_back(line_);
    on_line_ = false;
    // A run of line breaks yields one Newline token and a file never starts with one. Only the
    // span is set here; the kind stays as a new token has it.
    if (!tokens_.empty() && tokens_.back().tok.kind != Token::Newline)
      tokens_.emplace_back().span = here();
    ++i_;
    ++line_;
    col_ = 1;
  }

  // Advances over one code point, appending it to `out` when given.
  void take(std::string* out) {
    const auto b = static_cast<unsigned char>(src_[i_]);
    if (b < 0x80) {
      if (out) *out += static_cast<char>(b);
      ++i_;
    } else {
      char32_t cp = utf8::decode(src_, i_);
      if (out) utf8::append(*out, cp);
    }
    ++col_;
  }

  // Returns false so that a caller can record the error and leave in one statement.
  [[gnu::cold]] bool fail(Span at, const char* msg) {
    err_ = Diag::at(at, msg);
    return false;
  }

  bool string_literal() {
    // Kept for both the token's span and the unterminated error, which points at the opening quote
    // and not at where the text ran out.
    const Span start = here();
    ++i_, ++col_;
    std::string text;
    for (;;) {
      if (i_ >= src_.size() || src_[i_] == '\n') return fail(start, "unterminated string");
      const char c = src_[i_];
      if (c == '"') {
        ++i_, ++col_;
        break;
      }
      if (c != '\\') {
        take(&text);
        continue;
      }
      ++i_, ++col_;
      if (i_ >= src_.size()) return fail(here(), kBadEscape);
      const char e = src_[i_];
      if (e == '\n') {
        ++i_, ++line_;
        col_ = 1;
        // Bad escapes are placed after the offending character, here at the start of the next
        // line. In `"a\q"` starting at column 1, the `q` is at column 4 and the error at column 5.
        return fail(here(), kBadEscape);
      }
      switch (e) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        default:
          take(nullptr);
          return fail(here(), kBadEscape);
      }
      ++i_, ++col_;
    }
    push(Token::Str, start).text = std::move(text);
    return true;
  }

  void comment() {
    const size_t start = i_ + 2;
    size_t end = start;
    // Starts at 2 for the slashes; continuation bytes are left out below because columns count
    // code points.
    uint32_t cps = 2;
    while (end < src_.size() && src_[end] != '\n') {
      if ((static_cast<unsigned char>(src_[end]) & 0xC0) != 0x80) ++cps;
      ++end;
    }
    if (trivia_) {
      trivia_->comments.push_back(
          Comment{utf8::sanitize(src_.substr(start, end - start)), line_, !on_line_});
    }
    // Set only after own_line was read from it above. It also keeps a line holding just a comment
    // from being recorded as blank.
    on_line_ = true;
    i_ = end;
    col_ += cps;
  }

  bool number() {
    const Span start = here();
    const size_t begin = i_;
    while (i_ < src_.size() && is_digit(src_[i_])) ++i_;
    bool is_float = false;
    // The dot belongs to the number only if a digit follows, so `1.5` is a Float but `1.x` gives
    // Int, Dot, Ident.
    if (i_ + 1 < src_.size() && src_[i_] == '.' && is_digit(src_[i_ + 1])) {
      is_float = true;
      ++i_;
      while (i_ < src_.size() && is_digit(src_[i_])) ++i_;
    }
    const char* first = src_.data() + begin;
    const char* last = src_.data() + i_;
    col_ += static_cast<uint32_t>(i_ - begin);
    if (is_float) {
      double v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      // Too small a literal rounds to zero, as text converted at run time
      // does; one too large for a double would become infinity, which no
      // later stage could write back as source: reject it.
      if (ec == std::errc::result_out_of_range)
        v = std::strtod(std::string(first, last).c_str(), nullptr);
      // Out of range still counts as read, because v then holds strtod's result and the infinity
      // test decides.
      const bool read = ec == std::errc() || ec == std::errc::result_out_of_range;
      if (!read || p != last || std::isinf(v)) return fail(start, "bad float");
      push(Token::Float, start).float_value = v;
    } else {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      // A minus sign is a token of its own, so the largest literal is 9223372036854775807; one
      // more fails here.
      if (ec != std::errc() || p != last) return fail(start, "int too large");
      push(Token::Int, start).int_value = v;
    }
    return true;
  }

  void word() {
    const Span start = here();
    const size_t begin = i_;
    while (i_ < src_.size() && is_ident_char(src_[i_])) ++i_;
    col_ += static_cast<uint32_t>(i_ - begin);
    std::string_view w = src_.substr(begin, i_ - begin);
    Token::Kind k = keyword(w);
    Token& t = push(k, start);
    // Keywords are told apart by kind alone, so only identifiers pay for a copy of their text.
    if (k == Token::Ident) t.text.assign(w);
  }

  std::string_view src_;
  Trivia* trivia_;
  // A byte offset, unlike col_, which counts code points from 1; the two drift apart after any
  // non-ASCII text.
  size_t i_ = 0;
  uint32_t line_ = 1;
  uint32_t col_ = 1;
  // Whether the current line already holds a token or a comment.
  bool on_line_ = false;
  Tokens tokens_;
  std::optional<Diag> err_;
};

}  // namespace

std::variant<Tokens, Diag> lex(std::string_view src) { return Lexer(src, nullptr).run(); }

std::variant<LexResult, Diag> lex_trivia(std::string_view src) {
  LexResult out;
  // The lexer writes into out.trivia while it runs, so `out` has to exist first; the tokens join
  // it only on success.
  auto r = Lexer(src, &out.trivia).run();
  if (auto* d = std::get_if<Diag>(&r)) return std::move(*d);
  out.tokens = std::move(std::get<Tokens>(r));
  return out;
}

}  // namespace kelvo
