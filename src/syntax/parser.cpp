// Parser: state, primitives, the top level, declarations and statements.
// Expressions and type expressions live in parser_expr.cpp.
#include "syntax/parser.h"

#include "syntax/parser_state.h"
#include "base/messages.h"

namespace kelvo {

std::variant<Program, Diag> parse(std::string_view src) { return parse(src, nullptr); }

std::variant<Program, Diag> parse_tokens(std::vector<Spanned>& tokens) {
  // An empty function stands for no callback; program tests for that before calling.
  const std::function<void(Decl&)> no_callback;
  Parser parser(std::move(tokens), no_callback);
  auto result = parser.program();
  // Handed back on failure as well as success, because the constructor call above moved the
  // caller's vector away.
  tokens = parser.take_tokens();
  return result;
}

std::variant<Program, Diag> parse(std::string_view src, const std::function<void(Decl&)>& each) {
  auto lexed = lex(src);
  if (auto* d = std::get_if<Diag>(&lexed)) return std::move(*d);
  return Parser(std::move(std::get<Tokens>(lexed)), each).program();
}

std::variant<TypeExpr, Diag> parse_type(std::string_view src) {
  auto lexed = lex(src);
  if (auto* d = std::get_if<Diag>(&lexed)) return std::move(*d);
  return Parser(std::move(std::get<Tokens>(lexed)), nullptr).type_only();
}

// ---- primitives ----

Span Parser::here() const {
  // Past the end this is the last token's span, so an error about missing input points at the last
  // thing written. With no tokens at all it is a default Span.
  if (tokens_.empty()) return Span{};
  return pos_ < tokens_.size() ? tokens_[pos_].span : tokens_.back().span;
}

void Parser::err_here(std::string message) {
  // Only the first error is kept, so callers may report again while unwinding without hiding the
  // original cause.
  if (!err_) err_ = Diag::at(here(), std::move(message));
}

bool Parser::eat(Token::Kind k) {
  if (!at(k)) return false;
  ++pos_;
  return true;
}

bool Parser::expect(Token::Kind k, std::string_view what) {
  if (eat(k)) return true;
  err_here("expected " + std::string(what));
  return false;
}

Name Parser::ident(std::string_view what) {
  if (!at(Token::Ident)) {
    err_here("expected " + std::string(what));
    return {};
  }
  // The text is moved out, so a name can be read from its token once; kind and span stay behind
  // for whoever gets the tokens back.
  return Name{std::move(tokens_[pos_++].tok.text)};
}

void Parser::skip_newlines() {
  while (at(Token::Newline)) ++pos_;
}

// Each success must be paired with leave. Failure paths skip leave, which does no harm because an
// error ends the parse and the depth is not used again. The 256th open level passes and the 257th
// fails.
bool Parser::enter() {
  if (++depth_ > kMaxNesting) {
    err_here(std::string(kTooDeep));
    return false;
  }
  return true;
}

// ---- top level ----

std::variant<TypeExpr, Diag> Parser::type_only() {
  auto t = type_expr();
  skip_newlines();
  if (t && !at_end()) err_here("expected end of type");
  // An empty `t` implies a recorded error, since type_expr reports before it gives up; the
  // dereference below relies on this.
  if (err_) return std::move(*err_);
  return std::move(*t);
}

// program -> { declaration }
std::variant<Program, Diag> Parser::program() {
  Program out;
  skip_newlines();
  // declaration returns nothing, so failed() is what stops the loop. No newline is required
  // between two declarations.
  while (!at_end() && !failed()) {
    const size_t before = out.decls.size();
    declaration(out);
    // The count grows only when a declaration was completed, so the callback does not see a failed
    // one or get the previous one twice.
    if (each_ && out.decls.size() > before) each_(out.decls.back());
    skip_newlines();
  }
  if (err_) return std::move(*err_);
  return out;
}

void Parser::declaration(Program& out) {
  if (at(Token::Fn)) return fn_decl(out);
  if (at(Token::Struct)) return struct_decl(out);
  if (at(Token::Import)) return import_decl(out);
  err_here("expected fn, struct, or import");
}

// fn_decl -> "fn" name params results block
void Parser::fn_decl(Program& out) {
  FnDecl fn;
  fn.span = here();
  bump();
  fn.name = ident("function name");
  // ident, params, results and block return partly filled values on error, so failed() is checked
  // after each one. The declaration is appended only once whole.
  if (failed()) return;
  fn.params = params();
  if (failed()) return;
  fn.rets = results();
  if (failed()) return;
  fn.body = block();
  if (failed()) return;
  out.decls.push_back(Decl{std::move(fn)});
}

// struct_decl -> "struct" name "{" { field type (","|newline) } "}"
void Parser::struct_decl(Program& out) {
  StructDecl st;
  st.span = here();
  bump();
  st.name = ident(kStructName);
  if (failed() || !expect(Token::LBrace)) return;
  skip_newlines();
  while (!at(Token::RBrace)) {
    Name field = ident(kFieldName);
    if (failed()) return;
    if (at(Token::Colon)) return err_here("fields are declared Go style: name type, no colon");
    auto ty = type_expr();
    if (!ty) return;
    st.fields.emplace_back(std::move(field), std::move(*ty));
    // Fields are separated by a comma, a newline or both, and the last may be followed directly by
    // the brace. In `{ a int b int }` the loop stops after the first field and the brace check
    // below reports the error.
    if (!eat(Token::Comma) && !at(Token::Newline)) break;
    skip_newlines();
  }
  if (!expect(Token::RBrace)) return;
  out.decls.push_back(Decl{std::move(st)});
}

// import_decl -> "import" ["py"] string
void Parser::import_decl(Program& out) {
  ImportDecl imp;
  imp.span = here();
  bump();
  imp.py = eat(Token::Py);
  const bool is_str = at(Token::Str);
  if (is_str) imp.path = tokens_[pos_].tok.text;
  bump();
  if (!is_str) return err_here("expected import path string");
  out.decls.push_back(Decl{std::move(imp)});
}

// params -> "(" { name [type] "," } ")"; each parameter is typed on its own.
std::vector<Param> Parser::params() {
  std::vector<Param> out;
  if (!expect(Token::LParen)) return out;
  skip_newlines();
  while (!at(Token::RParen)) {
    Param p{ident("parameter name"), std::nullopt};
    if (failed()) return out;
    if (at(Token::Colon)) {
      err_here("parameters are declared Go style: name type, no colon");
      return out;
    }
    // The type may be left out: in `(a, b int)`, `a` has no type and only `b` is an int.
    if (!at(Token::RParen) && !at(Token::Comma)) {
      p.ty = type_expr();
      if (failed()) return out;
    }
    out.push_back(std::move(p));
    if (!eat(Token::Comma)) break;
    skip_newlines();
  }
  skip_newlines();
  expect(Token::RParen);
  return out;
}

// results -> "(" types ")" | type | (nothing before "{")
std::vector<TypeExpr> Parser::results() {
  std::vector<TypeExpr> out;
  // No results leaves the list empty, and so does `()`. A single type may stand without
  // parentheses; two or more need them.
  if (at(Token::LBrace)) return out;
  if (!eat(Token::LParen)) {
    if (auto t = type_expr()) out.push_back(std::move(*t));
    return out;
  }
  skip_newlines();
  type_list(out, true);
  if (failed()) return out;
  skip_newlines();
  expect(Token::RParen);
  return out;
}

// block -> "{" { statement (newline | before "}") } "}"
Block Parser::block() {
  Block out;
  if (!enter() || !expect(Token::LBrace)) return out;
  skip_newlines();
  for (;;) {
    // Tested before statement() is tried, so that running out of input is reported as an unclosed
    // block and not as a missing expression.
    if (at_end()) {
      err_here("unclosed block");
      return out;
    }
    if (eat(Token::RBrace)) break;
    auto s = statement();
    if (!s) return out;
    out.push_back(std::move(*s));
    // The last statement may share its line with the brace, as in `{ return }`; the next round
    // consumes the brace. Otherwise a newline must end the statement.
    if (at(Token::RBrace)) continue;
    if (!expect(Token::Newline)) return out;
    skip_newlines();
  }
  leave();
  return out;
}

// ---- statements ----

std::optional<Stmt> Parser::statement() {
  const Span at_start = here();
  if (at(Token::Return)) {
    // return -> "return" [expr { "," expr }]
    bump();
    node::Return r;
    if (!at(Token::RBrace) && !at(Token::Newline)) {
      do {
        // Matters only after a comma, where the list may go on to the next line; a newline right
        // after `return` means no values.
        skip_newlines();
        auto e = expr(true);
        if (!e) return std::nullopt;
        r.values.push_back(std::move(e));
      } while (eat(Token::Comma));
    }
    return Stmt{std::move(r), at_start};
  }
  if (at(Token::If)) return if_stmt();
  if (at(Token::For)) return for_stmt();
  if (at(Token::Break)) {
    bump();
    return Stmt{node::Break{}, at_start};
  }
  if (at(Token::Continue)) {
    bump();
    return Stmt{node::Continue{}, at_start};
  }
  if (at(Token::With)) {
    // with -> "with" expr block
    expect(Token::With);
    // The false flag leaves the brace after a name for the block: in `with f {` it does not start
    // a struct literal.
    auto e = expr(false);
    if (!e) return std::nullopt;
    Block body = block();
    if (failed()) return std::nullopt;
    return Stmt{node::With{std::move(e), std::move(body)}, at_start};
  }
  return simple_stmt();
}

// if -> "if" expr block { "else" "if" expr block } ["else" block]
std::optional<Stmt> Parser::if_stmt() {
  const Span at_start = here();
  expect(Token::If);
  node::If s;
  s.cond = expr(false);
  if (!s.cond) return std::nullopt;
  s.then = block();
  if (failed()) return std::nullopt;
  // `else` must stand on the same line as the closing brace. block() skips no newline after it, so
  // an `else` on the next line would be read as a new statement and fail.
  while (eat(Token::Else)) {
    if (eat(Token::If)) {
      auto cond = expr(false);
      if (!cond) return std::nullopt;
      Block b = block();
      if (failed()) return std::nullopt;
      s.elifs.emplace_back(std::move(cond), std::move(b));
      continue;
    }
    s.els = block();
    if (failed()) return std::nullopt;
    break;
  }
  return Stmt{std::move(s), at_start};
}

// for -> "for" block | "for" "range" expr block
//      | "for" names ":=" "range" expr block | "for" expr block
std::optional<Stmt> Parser::for_stmt() {
  const Span at_start = here();
  expect(Token::For);
  // A null condition in node::For stands for a loop written without one.
  if (at(Token::LBrace)) {
    Block body = block();
    if (failed()) return std::nullopt;
    return Stmt{node::For{nullptr, std::move(body)}, at_start};
  }
  std::vector<Name> names;
  // `for range n {` leaves the names empty, and `for i, v := range xs {` fills them. When
  // try_name_list returns false it has consumed nothing, so the tokens can still be read as a
  // condition.
  if (eat(Token::Range) || (try_name_list(names) && expect(Token::Range))) {
    auto iter = expr(false);
    if (!iter) return std::nullopt;
    Block body = block();
    if (failed()) return std::nullopt;
    return Stmt{node::ForRange{std::move(names), std::move(iter), std::move(body)}, at_start};
  }
  // Reached with an error when names and `:=` were read but `range` did not follow; without this
  // the rest would be parsed as a condition.
  if (failed()) return std::nullopt;
  auto cond = expr(false);
  if (!cond) return std::nullopt;
  Block body = block();
  if (failed()) return std::nullopt;
  return Stmt{node::For{std::move(cond), std::move(body)}, at_start};
}

// simple -> names ":=" expr | expr "=" expr | expr
std::optional<Stmt> Parser::simple_stmt() {
  const Span at_start = here();
  std::vector<Name> names;
  // Tried first because `a` alone could also begin an expression; only a `:=` after the names
  // settles it.
  if (try_name_list(names)) {
    auto value = expr(true);
    if (!value) return std::nullopt;
    return Stmt{node::Define{std::move(names), std::move(value)}, at_start};
  }
  auto target = expr(true);
  if (!target) return std::nullopt;
  if (!eat(Token::Assign)) return Stmt{node::ExprStmt{std::move(target)}, at_start};
  const auto k = target->kind();
  // Only a name, a field or an index can be assigned to; a call, a slice or an operator expression
  // is rejected here.
  if (k != ExprKind::Ident && k != ExprKind::Field && k != ExprKind::Index) {
    err_here(msg::kCannotAssign);
    return std::nullopt;
  }
  auto value = expr(true);
  if (!value) return std::nullopt;
  return Stmt{node::Assign{std::move(target), std::move(value)}, at_start};
}

// A speculative scan for `a, b :=`: consumes it all and fills `names`, or
// consumes nothing.
bool Parser::try_name_list(std::vector<Name>& names) {
  const size_t start = pos_;
  while (at(Token::Ident)) {
    const bool defines = peek_is(1, Token::Define);
    const bool more = peek_is(1, Token::Comma);
    if (!defines && !more) break;
    // Steps over a name and its separator together, so names sit at every second token from
    // `start`. For `a, b := 1` starting at 0, the position ends at 4 and the names are tokens 0
    // and 2.
    pos_ += 2;
    if (defines) {
      // Copied only once `:=` has been seen, so a scan that rewinds leaves the token texts in
      // place for expr.
      for (size_t i = start; i < pos_; i += 2) names.push_back(Name{tokens_[i].tok.text});
      return true;
    }
  }
  pos_ = start;
  return false;
}

}  // namespace kelvo
