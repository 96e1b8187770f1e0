// The parser's shared state and primitives, split over parser.cpp (program,
// declarations, statements) and parser_expr.cpp (expressions and types).
//
// Errors are values: the first failure is stored in `err_` and every rule
// returns early (with an empty result) once `failed()` is true, so no rule
// ever runs on after an error and nothing throws.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "syntax/ast.h"
#include "base/diag.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/token.h"

namespace kelvo {

// Messages used by more than one rule.
inline constexpr std::string_view kExpectedExpression = "expected expression";
inline constexpr std::string_view kTooDeep = "expression too deeply nested";
inline constexpr std::string_view kConversionArity = "conversion takes one argument";
inline constexpr std::string_view kStructName = "struct name";
inline constexpr std::string_view kFieldName = "field name";

class Parser {
 public:
  Parser(Tokens tokens, const std::function<void(Decl&)>& each)
      : tokens_(std::move(tokens)), each_(each) {}

  std::variant<Program, Diag> program();
  Tokens take_tokens() { return std::move(tokens_); }
  std::variant<TypeExpr, Diag> type_only();

 private:
  // ---- primitives (parser.cpp) ----
  bool at_end() const { return pos_ >= tokens_.size(); }
  bool at(Token::Kind k) const { return !at_end() && tokens_[pos_].tok.kind == k; }
  bool peek_is(size_t ahead, Token::Kind k) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].tok.kind == k;
  }
  // The position errors and nodes take: the current token, the last token
  // past the end, 1:1 for a file without tokens.
  Span here() const;
  bool eat(Token::Kind k);
  // Fails with "expected" and `what`, by default the token's own spelling.
  bool expect(Token::Kind k, std::string_view what);
  bool expect(Token::Kind k) { return expect(k, spelling(k)); }
  Name ident(std::string_view what);
  void bump() {
    if (!at_end()) ++pos_;
  }
  void skip_newlines();
  [[gnu::cold]] void err_here(std::string message);
  bool failed() const { return err_.has_value(); }
  // Nesting: `enter` fails at the limit; `leave` undoes one `enter`.
  bool enter();
  void leave() { --depth_; }
  // Counts one operator of a chain; fails when the chain or the expression
  // it is part of grows too deep.
  bool extend_chain();

  // ---- declarations and statements (parser.cpp) ----
  void declaration(Program& out);
  void fn_decl(Program& out);
  void struct_decl(Program& out);
  void import_decl(Program& out);
  std::vector<Param> params();
  std::vector<TypeExpr> results();
  Block block();
  std::optional<Stmt> statement();
  std::optional<Stmt> if_stmt();
  std::optional<Stmt> for_stmt();
  std::optional<Stmt> simple_stmt();
  bool try_name_list(std::vector<Name>& names);

  // ---- expressions and types (parser_expr.cpp) ----
  ExprPtr expr(bool structs);
  ExprPtr binary(int min_level, bool structs);
  ExprPtr unary(bool structs);
  ExprPtr unary_inner(bool structs);
  ExprPtr primary(bool structs);
  ExprPtr postfix(ExprPtr e);
  ExprPtr conversion(TypeExpr target, Span start);
  ExprPtr map_lit();
  ExprPtr bracket();
  ExprPtr lambda();
  ExprPtr struct_lit(Name name, bool qualified, Span start);
  bool call_args(std::vector<ExprPtr>& args, std::vector<NamedArg>& named);
  bool items(Token::Kind close, std::vector<ExprPtr>& out);
  std::optional<TypeExpr> type_expr();
  std::optional<TypeExpr> type_inner();
  TypeExpr maybe_opt(TypeExpr t);
  bool type_list(std::vector<TypeExpr>& out, bool newlines);

  Tokens tokens_;
  const std::function<void(Decl&)>& each_;
  size_t pos_ = 0;
  int depth_ = 0;
  // Operators applied along the current left-nested chain (a + b + c,
  // x.f.g[0]): each wraps the tree one level deeper without entering a new
  // rule, so chains are bounded separately to keep the tree's depth finite.
  int chain_ = 0;
  // The depth of the tree as it grows, for the expression being parsed
  // (the innermost `expr`): `ops_` counts its binary operators, `postfix_`
  // is the most postfix forms applied to one operand, `nested_` the
  // greatest depth of an expression completed inside it. No node made there
  // lies deeper than their sum. Checked as each operator is applied, so not
  // even a tree that is given up on grows too deep to drop.
  size_t ops_ = 0;
  size_t postfix_ = 0;
  size_t nested_ = 0;
  std::optional<Diag> err_;
};

}  // namespace kelvo
