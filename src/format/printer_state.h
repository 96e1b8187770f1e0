// The printer's state, shared by printer.cpp (declarations, comments,
// blocks, statements) and printer_expr.cpp (expressions, types, lists).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/token_lines.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"

namespace kelvo {

// One element of a bracketed list: a value with an optional label (field or
// argument name) or key expression printed before it with ": ".
struct ListItem {
  const std::string* label = nullptr;
  const Expr* key = nullptr;
  const Expr* value = nullptr;
};

// The elements of a bracketed list, read in place from the tree: plain
// values first, then labelled ones (named arguments, struct fields), or
// map entries.
struct ListItems {
  using Entries = std::vector<std::pair<ExprPtr, ExprPtr>>;
  const std::vector<ExprPtr>* plain = nullptr;
  const std::vector<NamedArg>* labelled = nullptr;
  const Entries* entries = nullptr;

  size_t size() const;
  ListItem operator[](size_t i) const;
};

class Printer {
 public:
  Printer(const Trivia& trivia, const TokenLines& lines, std::string& out)
      : trivia_(trivia), lines_(lines), out_(out) {}

  // Starts after a first "#!" line already written out.
  void skip_first_line() { last_line_ = 1; }
  void program(const Program& p);

 private:
  // ---- comments and blank lines (printer.cpp) ----
  bool blank_between(uint32_t after, uint32_t before) const;
  bool flush_comments_before(uint32_t line, bool first);
  void trailing_comment(uint32_t line);
  void pad();

  // ---- declarations, blocks, statements (printer.cpp) ----
  void separate(const Decl* prev, const Decl& d);
  void decl(const Decl& d);
  void fn_decl(const FnDecl& f);
  void struct_decl(const StructDecl& s);
  void import_decl(const ImportDecl& i);
  void block(uint32_t opening_line, const Block& body);
  void stmt(const Stmt& s);
  void if_stmt(const node::If& s);
  void names(const std::vector<Name>& ns);
  void head(const Expr& e);

  // ---- expressions, types, lists (printer_expr.cpp) ----
  void expr(const Expr& e, int min_level);
  void binary(const node::Binary& b, int min_level);
  void postfix(const Expr& e);
  // `e` in parentheses, where a struct literal may stand again.
  void in_parens(const Expr& e);
  static const Expr* receiver(const Expr& e);
  static bool is_postfix(const Expr& e);
  void postfix_part(const Expr& e);
  void lambda(const node::Lambda& l, const Expr& e);
  void struct_lit(const node::StructLit& s, const Expr& e);
  void call_args(const std::vector<ExprPtr>& args, const std::vector<NamedArg>& named,
                 uint32_t open_line);
  void list(const char* open, const char* close, const ListItems& items, uint32_t open_line);
  void item(const ListItem& it);
  void params(const std::vector<Param>& ps);
  void ret_types(const std::vector<TypeExpr>& rets);
  void type_expr(const TypeExpr& t);
  void fn_type(const TypeExpr& t, bool inside_option);
  void str_lit(std::string_view s);
  void float_lit(double v);

  // Layout decisions, from the tree and its source lines alone.
  static uint32_t first_line(const Expr& e);
  static bool one_line_lambda(const node::Lambda& l);
  static bool broken(const ListItems& items, uint32_t open_line);
  static bool multi_line(const Expr& e);
  static bool multi_line(const ListItem& it);
  static bool multi_line(const ListItems& items, uint32_t open_line);

  const Trivia& trivia_;
  const TokenLines& lines_;
  std::string& out_;
  std::string scratch_;  // literals that need more than copying
  size_t next_comment_ = 0;
  uint32_t last_line_ = 0;
  int indent_ = 0;
  // In the head of if, for and with a struct literal needs parentheses,
  // or its brace would open the block.
  bool no_struct_ = false;
};

}  // namespace kelvo
