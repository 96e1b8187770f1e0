// Where constructs end. The tree records where each node starts; the
// formatter also needs the line of a construct's last token (a closing
// bracket or brace may sit lines below the last node), because a comment
// written after that token trails the construct, and a block's opening
// brace follows its head's last token. Both come from the token list, with
// brackets matched once up front.
#pragma once
#include <cstdint>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"

namespace kelvo {

class TokenLines {
 public:
  // Reads the tokens, which must outlive it.
  explicit TokenLines(const Tokens& tokens);

  // The line of the statement's last token.
  uint32_t stmt_last_line(const Stmt& s) const;
  // The line of the last token of a statement head (the condition of if or
  // for, the iterated or managed expression): the line of the block's "{".
  uint32_t head_last_line(const Expr& e) const;

 private:
  bool is(size_t i, Token::Kind k) const { return i < toks_.size() && toks_[i].tok.kind == k; }
  size_t index_of(Span s) const;
  size_t closer(size_t opener) const;
  size_t first_brace_after(size_t i) const;
  size_t type_end(size_t i) const;
  size_t last_tok(const Expr& e) const;
  size_t head_end(const Expr& e) const;
  size_t block_end_after(const Expr& head) const { return closer(head_end(head) + 1); }
  size_t stmt_last_tok(const Stmt& s) const;
  uint32_t line_at(size_t i) const;

  const Tokens& toks_;
  std::vector<uint32_t> match_;       // each bracket's partner
  std::vector<uint32_t> line_start_;  // per line, the first token on it or after it
};

}  // namespace kelvo
