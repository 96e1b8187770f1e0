/*
 * Answers position questions on a token list sorted by position. A binary search turns a position
 * into an index, and forward scans from there find a parameter, a variable, a field or the brace
 * that ends a block. The list scans count bracket depth, so names inside nested types are passed
 * over. Brace matching is done once for all tokens, and block_end takes its result back as
 * `closers`.
 */
#include "driver/lsp_names.h"

#include <algorithm>

#include "syntax/extent.h"

namespace kelvo::lsp {

namespace {

bool before(Span a, Span b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

bool opens(Token::Kind k) {
  return k == Token::LParen || k == Token::LBrace || k == Token::LBracket;
}

bool closes(Token::Kind k) {
  return k == Token::RParen || k == Token::RBrace || k == Token::RBracket;
}

// Among the items of the list opened by the token `open` (parameters,
// fields), the one that starts with `name`.
std::optional<Span> listed_name(const Tokens& tokens, size_t open, const std::string& name) {
  int depth = 0;
  for (size_t i = open + 1; i < tokens.size(); ++i) {
    const Token::Kind k = tokens[i].tok.kind;
    if (opens(k)) ++depth;
    // At depth 0 a closer is the list's own and ends the search; a nested one only lowers the
    // depth.
    if (closes(k) && depth-- == 0) break;
    const Token::Kind prev = tokens[i - 1].tok.kind;
    // In `(a int, b str)` only `a` and `b` start an item, so a type spelled like the wanted name
    // is not mistaken for it.
    const bool starts_item = i == open + 1 || prev == Token::Comma || prev == Token::Newline;
    if (depth == 0 && k == Token::Ident && starts_item && tokens[i].tok.text == name)
      return tokens[i].span;
  }
  return std::nullopt;
}

// The first `kind` token at or after `from`, before the line's end.
std::optional<size_t> next_on_line(const Tokens& tokens, size_t from, Token::Kind kind) {
  for (size_t i = from; i < tokens.size() && tokens[i].tok.kind != Token::Newline; ++i)
    if (tokens[i].tok.kind == kind) return i;
  return std::nullopt;
}

}  // namespace

size_t token_from(const Tokens& tokens, Span at) {
  // Needs the tokens in position order. A position past the last token gives the number of tokens,
  // which callers must check before indexing.
  return std::partition_point(tokens.begin(), tokens.end(),
                              [&](const Spanned& t) { return before(t.span, at); }) -
         tokens.begin();
}

std::optional<size_t> token_under(const Tokens& tokens, std::string_view text, Span at) {
  const size_t next = token_from(tokens, at);
  // A token that starts exactly here wins over a word that ends here: on the `(` of `foo(x)` the
  // bracket is returned, not `foo`.
  if (next < tokens.size() && tokens[next].span == at && tokens[next].tok.kind != Token::Newline)
    return next;
  if (next == 0) return std::nullopt;
  const Spanned& t = tokens[next - 1];
  if (t.tok.kind == Token::Newline || t.span.line != at.line) return std::nullopt;
  const Span end = token_end(text, t.span);
  // `end` is one past the token, so equality means the position touches its end, which counts for
  // words only.
  if (before(at, end) || (at == end && t.tok.kind == Token::Ident)) return next - 1;
  return std::nullopt;
}

std::optional<Span> local_name(const Tokens& tokens, Span anchor, const std::string& name) {
  const size_t at = token_from(tokens, anchor);
  if (at >= tokens.size()) return std::nullopt;
  if (tokens[at].tok.kind == Token::Fn) {
    for (size_t i = at; i < tokens.size(); ++i)
      if (tokens[i].tok.kind == Token::LParen) return listed_name(tokens, i, name);
    return std::nullopt;
  }
  for (size_t i = at; i < tokens.size(); ++i) {
    const Token::Kind k = tokens[i].tok.kind;
    // Stopping here keeps names on the right side out: in `x := x + 1` only the first `x` can
    // match.
    if (k == Token::Define || k == Token::Range || k == Token::Newline) break;
    if (k == Token::Ident && tokens[i].tok.text == name) return tokens[i].span;
  }
  return std::nullopt;
}

std::vector<uint32_t> enclosing_closers(const Tokens& tokens) {
  const auto none = static_cast<uint32_t>(tokens.size());
  std::vector<uint32_t> match(tokens.size(), none), open;
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].tok.kind == Token::LBrace) open.push_back(i);
    // A stray `}` is ignored, and a `{` that is never closed keeps `none`.
    if (tokens[i].tok.kind == Token::RBrace && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  std::vector<uint32_t> out(tokens.size(), none);
  open.clear();
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    // Popping before the assignment and pushing after it makes both braces belong to the block
    // around them. For `{ a { b } }` the result is 6, 5, 5, 4, 5, 6.
    if (tokens[i].tok.kind == Token::RBrace && !open.empty()) open.pop_back();
    if (!open.empty()) out[i] = match[open.back()];
    if (tokens[i].tok.kind == Token::LBrace) open.push_back(i);
  }
  return out;
}

Span block_end(const Tokens& tokens, const std::vector<uint32_t>& closers, Span anchor) {
  const Span last{UINT32_MAX, UINT32_MAX};
  size_t at = token_from(tokens, anchor);
  if (at >= tokens.size()) return last;
  const Token::Kind first = tokens[at].tok.kind;
  if (first == Token::Fn || first == Token::For || first == Token::Struct) {
    // The body is the first brace outside the parameters and types.
    int depth = 0;
    for (++at; at < tokens.size(); ++at) {
      const Token::Kind k = tokens[at].tok.kind;
      if (k == Token::LParen || k == Token::LBracket) ++depth;
      if (k == Token::RParen || k == Token::RBracket) --depth;
      if (k == Token::LBrace && depth <= 0) break;
    }
    // One step past the `{` is needed, because the brace itself carries the closer of the block
    // around it.
    if (++at >= tokens.size()) return last;
  }
  // `closers` must have been built from these same tokens, as it is read by token index.
  const uint32_t close = closers[at];
  return close < tokens.size() ? tokens[close].span : last;
}

std::optional<Span> field_name(const Tokens& tokens, Span decl, const std::string& name) {
  // The `{` is looked for on the declaration's own line only.
  const auto open = next_on_line(tokens, token_from(tokens, decl), Token::LBrace);
  if (!open) return std::nullopt;
  return listed_name(tokens, *open, name);
}

}  // namespace kelvo::lsp
