/*
 * Turns the start positions kept in the syntax tree into the line where a statement or block head
 * ends. The constructor makes one pass over the tokens, recording each bracket's partner and each
 * line's first token. A query then finds a node's token by its span, steps by fixed offsets,
 * partner jumps and short scans to the last token, and reads that token's line. The offsets hold
 * only for a tree parsed from these same tokens.
 */
#include "format/token_lines.h"

#include <algorithm>

namespace kelvo {

namespace {

constexpr uint32_t kUnmatched = UINT32_MAX;

bool opens(Token::Kind k) {
  return k == Token::LParen || k == Token::LBracket || k == Token::LBrace;
}
bool closes(Token::Kind k) {
  return k == Token::RParen || k == Token::RBracket || k == Token::RBrace;
}

}  // namespace

TokenLines::TokenLines(const Tokens& tokens) : toks_(tokens), match_(tokens.size(), kUnmatched) {
  const uint32_t lines = toks_.empty() ? 0 : toks_.back().span.line;
  line_start_.resize(lines + 2);
  uint32_t filled = 0;  // lines up to here have their first token
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < toks_.size(); ++i) {
    const Spanned& t = toks_[i];
    while (filled <= t.span.line) line_start_[filled++] = i;
    // Bracket kinds are not compared, so pairs are right only for properly nested tokens.
    if (opens(t.tok.kind)) {
      open.push_back(i);
    } else if (closes(t.tok.kind) && !open.empty()) {
      match_[open.back()] = i;
      match_[i] = open.back();
      open.pop_back();
    }
  }
  while (filled < line_start_.size()) line_start_[filled++] = static_cast<uint32_t>(toks_.size());
}

// A line without tokens maps to a later line's token, so the scan stops at once.
size_t TokenLines::index_of(Span s) const {
  if (s.line >= line_start_.size()) return toks_.size();
  size_t i = line_start_[s.line];
  while (i < toks_.size() && toks_[i].span.line == s.line && toks_[i].span.col < s.col) ++i;
  return i;
}

// Without a partner the index comes back unchanged, so callers always have an index to go on with.
size_t TokenLines::closer(size_t opener) const {
  return opener < match_.size() && match_[opener] != kUnmatched ? match_[opener] : opener;
}

size_t TokenLines::first_brace_after(size_t i) const {
  while (i < toks_.size() && toks_[i].tok.kind != Token::LBrace) ++i;
  return i;
}

// The index just past a type expression starting at `i`.
size_t TokenLines::type_end(size_t i) const {
  // In `map[str]int?` the tokens are 0 to 5: the partner of 1 is 3, the value type starts at 4,
  // and its "?" at 5 makes the result 6.
  size_t j = i + 1;
  if (is(i, Token::LBracket)) {
    j = type_end(i + 2);
  } else if (is(i, Token::Fn)) {
    j = closer(i + 1) + 1;
    if (is(j, Token::Ident) || is(j, Token::Py)) {
      j = type_end(j);
    } else if (is(j, Token::LParen)) {
      j = closer(j) + 1;
    }
  } else if (is(i, Token::Ident) && is(i + 1, Token::LBracket)) {  // map[K]V
    j = type_end(closer(i + 1) + 1);
  } else if (is(i, Token::Ident) && is(i + 1, Token::Dot) && is(i + 2, Token::Ident)) {
    j = i + 3;
  }
  return is(j, Token::Question) ? j + 1 : j;
}

// The last token of an expression, short of any grouping parentheses
// around its rightmost part (head_end and stmt_last_tok take those).
size_t TokenLines::last_tok(const Expr& e) const {
  using namespace node;
  // A postfix form's span is its own "." or opening bracket, not its receiver's start; hence +1
  // reaches a field's name and +2 a method's "(".
  const size_t at = index_of(e.span);
  switch (e.kind()) {
    case ExprKind::Field:
      return at + 1;
    case ExprKind::Binary:
      return last_tok(*e.as<Binary>().right);
    case ExprKind::Unary:
      return last_tok(*e.as<Unary>().operand);
    case ExprKind::Check:
      return last_tok(*e.as<Check>().operand);
    case ExprKind::Call:
    case ExprKind::Index:
    case ExprKind::Slice:
    case ExprKind::List:
      return closer(at);
    case ExprKind::MethodCall:
      return closer(at + 2);
    case ExprKind::TypedList:
    case ExprKind::MapLit:
    case ExprKind::StructLit:
    case ExprKind::Lambda:
      // Type expressions contain no braces, so the first one opens the literal or the body.
      return closer(first_brace_after(at));
    case ExprKind::Convert:
      return closer(type_end(at));
    default:
      return at;
  }
}

// Past the expression's last token over closing parentheses: after a whole
// head or statement nothing else can close.
size_t TokenLines::head_end(const Expr& e) const {
  size_t i = last_tok(e);
  for (;;) {
    size_t j = i + 1;
    while (is(j, Token::Newline)) ++j;
    // Newlines are passed only when a ")" follows; otherwise `i` stays on the last real token. For
    // `((a))` it moves from 2 to 4.
    if (!is(j, Token::RParen)) return i;
    i = j;
  }
}

size_t TokenLines::stmt_last_tok(const Stmt& s) const {
  using namespace node;
  switch (s.kind()) {
    case StmtKind::Define:
      return head_end(*s.as<Define>().value);
    case StmtKind::Assign:
      return head_end(*s.as<Assign>().value);
    case StmtKind::Expr:
      return head_end(*s.as<ExprStmt>().expr);
    case StmtKind::Return: {
      const auto& values = s.as<Return>().values;
      return values.empty() ? index_of(s.span) : head_end(*values.back());
    }
    case StmtKind::If: {
      const auto& x = s.as<If>();
      // Only the last condition matters, since its block closes last.
      const size_t before_else =
          x.elifs.empty() ? block_end_after(*x.cond) : block_end_after(*x.elifs.back().first);
      return x.els ? closer(before_else + 2) : before_else;  // "} else {"
    }
    case StmtKind::ForRange:
      return block_end_after(*s.as<ForRange>().iter);
    case StmtKind::For: {
      const auto& x = s.as<For>();
      return x.cond ? block_end_after(*x.cond) : closer(index_of(s.span) + 1);
    }
    case StmtKind::With:
      return block_end_after(*s.as<With>().expr);
    default:
      return index_of(s.span);
  }
}

uint32_t TokenLines::line_at(size_t i) const {
  if (toks_.empty()) return 1;
  // An index past the end gives the last token's line.
  return toks_[std::min(i, toks_.size() - 1)].span.line;
}

uint32_t TokenLines::stmt_last_line(const Stmt& s) const { return line_at(stmt_last_tok(s)); }

uint32_t TokenLines::head_last_line(const Expr& e) const { return line_at(head_end(e)); }

}  // namespace kelvo
