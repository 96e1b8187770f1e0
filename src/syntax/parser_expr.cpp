// Parser: expressions (precedence climbing over recursive descent) and type
// expressions.
//
// The `structs` flag tells whether `Name {` may start a struct literal. It is
// off in the heads of if, for and with, where that brace opens the block,
// and back on inside any bracket, brace or argument list.
#include <algorithm>

#include "syntax/parser_state.h"

namespace kelvo {

namespace {

struct BinInfo {
  int level;  // 0: not a binary operator
  BinOp op;
};

// Equality sits one level below the ordering comparisons.
BinInfo binary_info(Token::Kind k) {
  switch (k) {
    case Token::OrOr:
      return {1, BinOp::Or};
    case Token::AndAnd:
      return {2, BinOp::And};
    case Token::EqEq:
      return {3, BinOp::Eq};
    case Token::NotEq:
      return {3, BinOp::Ne};
    case Token::Lt:
      return {4, BinOp::Lt};
    case Token::Le:
      return {4, BinOp::Le};
    case Token::Gt:
      return {4, BinOp::Gt};
    case Token::Ge:
      return {4, BinOp::Ge};
    case Token::Plus:
      return {5, BinOp::Add};
    case Token::Minus:
      return {5, BinOp::Sub};
    case Token::Star:
      return {6, BinOp::Mul};
    case Token::Slash:
      return {6, BinOp::Div};
    case Token::Percent:
      return {6, BinOp::Rem};
    case Token::At:
      return {6, BinOp::MatMul};
    default:
      return {0, BinOp::Add};
  }
}

// Names that convert when followed by `(`; elsewhere they are plain identifiers. `py` is a keyword
// token and has its own case in primary.
bool is_conversion_name(std::string_view s) {
  return s == "int" || s == "str" || s == "bool" || s == "float";
}

TypeExpr named_type(std::string name, Span at) {
  TypeExpr t;
  t.kind = TypeKind::Named;
  t.name = Name{std::move(name)};
  t.span = at;
  return t;
}

}  // namespace

ExprPtr Parser::expr(bool structs) {
  if (!enter()) return nullptr;
  // Each expression measures its own tree with fresh counters and then restores the enclosing
  // one's. Nothing needs restoring on failure, since the parse is over.
  const size_t outer_ops = ops_, outer_postfix = postfix_, outer_nested = nested_;
  ops_ = postfix_ = nested_ = 0;
  ExprPtr e = binary(0, structs);
  // Operators, the longest postfix chain, the deepest nested expression and one for the leaf. `1 +
  // 2 * 3` has two operators and gives 3; in `(1 + 2) * 3` the parentheses contribute 2, so the
  // whole gives 4.
  const size_t depth = ops_ + postfix_ + nested_ + 1;
  ops_ = outer_ops;
  postfix_ = outer_postfix;
  // Nested expressions lie side by side, as the arguments of a call do, so the deepest one counts
  // and not their sum.
  nested_ = std::max(outer_nested, depth);
  leave();
  return e;
}

bool Parser::extend_chain() {
  // Two separate bounds: chain_ counts the operators on the path now open, and the sum estimates
  // the height of the whole expression. Call this before building each binary or postfix node.
  if (++chain_ > kMaxChain || nested_ + postfix_ + ++ops_ > kMaxTreeDepth) {
    err_here(std::string(kTooDeep));
    return false;
  }
  return true;
}

ExprPtr Parser::binary(int min_level, bool structs) {
  if (!enter()) return nullptr;
  // The level is held only for the operand and released before the loop, so a long flat chain does
  // not use up kMaxNesting; extend_chain bounds it instead.
  ExprPtr left = unary_inner(structs);
  leave();
  const int chain_start = chain_;
  while (left) {
    // The end test guards the direct index into tokens_; level 0 then ends the loop like a token
    // that is not an operator.
    const BinInfo info = at_end() ? BinInfo{0, BinOp::Add} : binary_info(tokens_[pos_].tok.kind);
    if (info.level == 0 || info.level < min_level) break;
    if (!extend_chain()) return nullptr;
    // A binary node is located at its operator and not at its left operand.
    const Span at_op = here();
    bump();
    // A line may break after an operator but not before it, since a Newline token has level 0 and
    // ends the loop.
    skip_newlines();
    // One level higher makes operators group to the left: in `a - b - c` the right side stops at
    // the second `-`, giving `(a - b) - c`. In `1 + 2 * 3` the right side is read from level 6 and
    // so takes in the product.
    ExprPtr right = binary(info.level + 1, structs);
    if (!right) return nullptr;
    left = make_expr(node::Binary{info.op, std::move(left), std::move(right)}, at_op);
  }
  chain_ = chain_start;
  return left;
}

// Prefix operators recurse through here and not straight into unary_inner, so that each one in a
// run like `!!!x` counts a nesting level.
ExprPtr Parser::unary(bool structs) {
  if (!enter()) return nullptr;
  ExprPtr e = unary_inner(structs);
  leave();
  return e;
}

// unary_inner -> ("check" | "-" | "!") unary | primary { postfix }
ExprPtr Parser::unary_inner(bool structs) {
  const Span at_op = here();
  if (eat(Token::Check)) {
    ExprPtr operand = unary(structs);
    if (!operand) return nullptr;
    return make_expr(node::Check{std::move(operand)}, at_op);
  }
  if (at(Token::Minus) || at(Token::Bang)) {
    const bool neg = at(Token::Minus);
    bump();
    // The operand takes its postfix forms but no binary operators: `-x.f` negates the field, and
    // `-a + b` is `(-a) + b`. The same holds for `check`.
    ExprPtr operand = unary(structs);
    if (!operand) return nullptr;
    return make_expr(node::Unary{neg, std::move(operand)}, at_op);
  }
  ExprPtr e = primary(structs);
  if (!e) return nullptr;
  return postfix(std::move(e));
}

ExprPtr Parser::primary(bool structs) {
  const Span at_start = here();
  if (at_end()) {
    err_here(std::string(kExpectedExpression));
    return nullptr;
  }
  Spanned& cur = tokens_[pos_];
  switch (cur.tok.kind) {
    case Token::Ident: {
      if (is_conversion_name(cur.tok.text) && peek_is(1, Token::LParen)) {
        std::string name = cur.tok.text;
        bump();
        return conversion(named_type(std::move(name), at_start), at_start);
      }
      // map_lit reads this token again from the start, so the test has to come before the text is
      // moved out below. Without a bracket after it, `map` is an ordinary name.
      if (cur.tok.text == "map" && peek_is(1, Token::LBracket)) return map_lit();
      Name name{std::move(cur.tok.text)};
      bump();
      if (structs) {
        if (at(Token::LBrace)) return struct_lit(std::move(name), false, at_start);
        // Looks as far as the brace before choosing, so `a.B{` is a struct literal while `a.b` is
        // left to postfix as a field.
        if (at(Token::Dot) && peek_is(1, Token::Ident) && peek_is(2, Token::LBrace))
          return struct_lit(std::move(name), true, at_start);
      }
      return make_expr(node::Ident{std::move(name)}, at_start);
    }
    case Token::Int: {
      const int64_t v = cur.tok.int_value;
      bump();
      return make_expr(node::Int{v}, at_start);
    }
    case Token::Float: {
      const double v = cur.tok.float_value;
      bump();
      return make_expr(node::Float{v}, at_start);
    }
    case Token::Str: {
      std::string v = std::move(cur.tok.text);
      bump();
      return make_expr(node::Str{std::move(v)}, at_start);
    }
    case Token::None:
      bump();
      return make_expr(node::None{}, at_start);
    case Token::True:
      bump();
      return make_expr(node::Bool{true}, at_start);
    case Token::False:
      bump();
      return make_expr(node::Bool{false}, at_start);
    case Token::Fn:
      return lambda();
    case Token::Py:
      // Without a parenthesis `py` is no expression, and the error after the switch reports it.
      if (!peek_is(1, Token::LParen)) break;
      bump();
      return conversion(named_type("py", at_start), at_start);
    case Token::LParen: {
      // Parentheses leave no node.
      bump();
      skip_newlines();
      // Inside parentheses struct literals are allowed again, so `if (P{a: 1}).ok {` parses even
      // though the head of the `if` forbids them.
      ExprPtr inner = expr(true);
      if (!inner) return nullptr;
      skip_newlines();
      if (!expect(Token::RParen)) return nullptr;
      return inner;
    }
    case Token::LBracket:
      return bracket();
    default:
      break;
  }
  err_here(std::string(kExpectedExpression));
  return nullptr;
}

// postfix -> "(" args ")" | "[" expr [":" expr] "]" | "." name ["(" args ")"]
// No newline is skipped before a postfix operator: a line break ends the chain.
ExprPtr Parser::postfix(ExprPtr e) {
  const int chain_start = chain_;
  // The forms of one operand stack on that operand alone, not on the
  // operands beside it: they count toward `postfix_`, not `ops_`.
  const size_t ops_start = ops_;
  // Each round wraps what was built so far: `f(x)[0].g` becomes a Field around an Index around a
  // Call.
  for (;;) {
    if (!at(Token::LParen) && !at(Token::LBracket) && !at(Token::Dot)) break;
    if (!extend_chain()) return nullptr;
    const Span at_op = here();
    if (at(Token::LParen)) {
      node::Call c{std::move(e), {}, {}};
      if (!call_args(c.args, c.named)) return nullptr;
      e = make_expr(std::move(c), at_op);
    } else if (eat(Token::LBracket)) {
      skip_newlines();
      ExprPtr lo = expr(true);
      if (!lo) return nullptr;
      // A slice needs both bounds, since each side is read as a full expression; `x[1:]` and
      // `x[:2]` are errors. An index may have a newline before its bracket, a slice may not.
      if (eat(Token::Colon)) {
        ExprPtr hi = expr(true);
        if (!hi || !expect(Token::RBracket)) return nullptr;
        e = make_expr(node::Slice{std::move(e), std::move(lo), std::move(hi)}, at_op);
      } else {
        skip_newlines();
        if (!expect(Token::RBracket)) return nullptr;
        e = make_expr(node::Index{std::move(e), std::move(lo)}, at_op);
      }
    } else {
      bump();
      Name member = ident("member name");
      if (failed()) return nullptr;
      // `x.f(1)` becomes a single MethodCall and not a Call around a Field.
      if (at(Token::LParen)) {
        node::MethodCall m{std::move(e), std::move(member), {}, {}};
        if (!call_args(m.args, m.named)) return nullptr;
        e = make_expr(std::move(m), at_op);
      } else {
        e = make_expr(node::Field{std::move(e), std::move(member)}, at_op);
      }
    }
  }
  chain_ = chain_start;
  // Keeps the longest chain among the operands. In `a.b.c + d.e` the chains are 2 and 1, so
  // postfix_ ends at 2; with one operator and the leaf, expr gets a depth of 4.
  postfix_ = std::max(postfix_, ops_ - ops_start);
  ops_ = ops_start;
  return e;
}

// conversion -> type "(" one argument ")"
ExprPtr Parser::conversion(TypeExpr target, Span start) {
  std::vector<ExprPtr> args;
  std::vector<NamedArg> named;
  if (!call_args(args, named)) return nullptr;
  // Checked after the whole list was read, so a trailing comma, as in `int(x,)`, still counts as
  // one argument.
  if (args.size() != 1 || !named.empty()) {
    err_here(std::string(kConversionArity));
    return nullptr;
  }
  return make_expr(
      node::Convert{std::make_unique<TypeExpr>(std::move(target)), std::move(args[0])}, start);
}

// map_lit -> map_type "{" { expr ":" expr "," } "}"
ExprPtr Parser::map_lit() {
  const Span at_start = here();
  auto ty = type_expr();
  if (!ty) return nullptr;
  // The value type takes the first `?`, so `map[str]int?{` is still a map. A second one would wrap
  // the map itself in an option and is refused here.
  if (ty->kind != TypeKind::Map) {
    err_here("expected map type");
    return nullptr;
  }
  if (!expect(Token::LBrace)) return nullptr;
  node::MapLit m{std::move(ty->elem), std::move(ty->value), {}};
  skip_newlines();
  while (!at(Token::RBrace)) {
    ExprPtr k = expr(true);
    if (!k || !expect(Token::Colon)) return nullptr;
    ExprPtr v = expr(true);
    if (!v) return nullptr;
    // Entries stay in source order, and repeated keys are not looked for here.
    m.entries.emplace_back(std::move(k), std::move(v));
    skip_newlines();
    if (!eat(Token::Comma)) break;
    skip_newlines();
  }
  if (!expect(Token::RBrace)) return nullptr;
  return make_expr(std::move(m), at_start);
}

// Elements up to `close`: commas between, newlines around them, a trailing
// comma allowed. Consumes the closing token.
bool Parser::items(Token::Kind close, std::vector<ExprPtr>& out) {
  skip_newlines();
  while (!at(close)) {
    ExprPtr e = expr(true);
    if (!e) return false;
    out.push_back(std::move(e));
    skip_newlines();
    if (!eat(Token::Comma)) break;
    skip_newlines();
  }
  return expect(close, close == Token::RBrace ? "}" : "]");
}

// bracket -> list_type "{" items "}" | list_type "(" arg ")" | "[" items "]"
ExprPtr Parser::bracket() {
  const Span at_start = here();
  // Brackets start a type only when `[]` is directly followed by a token that can begin one. So
  // `[]` alone is an empty list, `[x]` a list of one, and `[]int{1}` a typed list.
  const bool list_type =
      peek_is(1, Token::RBracket) && (peek_is(2, Token::Ident) || peek_is(2, Token::Fn) ||
                                      peek_is(2, Token::Py) || peek_is(2, Token::LBracket));
  if (!list_type) {
    bump();
    node::List l;
    if (!items(Token::RBracket, l.items)) return nullptr;
    return make_expr(std::move(l), at_start);
  }
  auto ty = type_expr();
  if (!ty) return nullptr;
  // Anything but a brace goes to conversion, which insists on `(`, so a bare `[]int` is an error.
  // The brace is taken even in the head of a `for`, because after a list type it cannot open the
  // block.
  if (!at(Token::LBrace)) return conversion(std::move(*ty), at_start);
  if (ty->kind != TypeKind::List) {
    err_here("expected list type before {");
    return nullptr;
  }
  bump();
  node::TypedList l{std::move(ty->elem), {}};
  if (!items(Token::RBrace, l.items)) return nullptr;
  return make_expr(std::move(l), at_start);
}

// lambda -> "fn" params [results] block; results absent before "{".
ExprPtr Parser::lambda() {
  const Span at_start = here();
  bump();
  node::Lambda l;
  l.params = params();
  if (failed()) return nullptr;
  if (!at(Token::LBrace)) {
    l.rets = results();
    if (failed()) return nullptr;
  }
  // Expressions in the body are parsed while the enclosing one is still being measured, so the
  // deepest of them counts toward its nested_.
  l.body = block();
  if (failed()) return nullptr;
  return make_expr(std::move(l), at_start);
}

// struct_lit -> name ["." name] "{" { field ":" expr "," } "}"
ExprPtr Parser::struct_lit(Name name, bool qualified, Span start) {
  // primary has already seen the dot, the name and the brace, so the tokens are stepped over
  // without testing. The two names are joined into one text, such as `a.B`.
  if (qualified) {
    bump();
    Name second = ident(kStructName);
    if (failed()) return nullptr;
    name.text += '.';
    name.text += second.text;
  }
  bump();
  node::StructLit s{std::move(name), {}};
  skip_newlines();
  // Every value needs a field name, and an empty literal is allowed. Fields keep their written
  // order; repeated names are not looked for here.
  while (!at(Token::RBrace)) {
    Name field = ident(kFieldName);
    if (failed() || !expect(Token::Colon)) return nullptr;
    ExprPtr v = expr(true);
    if (!v) return nullptr;
    s.fields.emplace_back(std::move(field), std::move(v));
    skip_newlines();
    if (!eat(Token::Comma)) break;
    skip_newlines();
  }
  if (!expect(Token::RBrace)) return nullptr;
  return make_expr(std::move(s), start);
}

// call_args -> "(" { expr "," } { name ":" expr "," } ")"
bool Parser::call_args(std::vector<ExprPtr>& args, std::vector<NamedArg>& named) {
  if (!expect(Token::LParen)) return false;
  skip_newlines();
  while (!at(Token::RParen)) {
    // A name directly before a colon marks a named argument. The test needs two tokens, because a
    // name alone could also begin a positional expression.
    if (at(Token::Ident) && peek_is(1, Token::Colon)) {
      Name n = ident("argument name");
      bump();
      skip_newlines();
      ExprPtr v = expr(true);
      if (!v) return false;
      named.emplace_back(std::move(n), std::move(v));
    } else {
      // Since positional arguments come first, two separate lists keep the full order of the call.
      if (!named.empty()) {
        err_here("positional arguments cannot follow named arguments");
        return false;
      }
      ExprPtr v = expr(true);
      if (!v) return false;
      args.push_back(std::move(v));
    }
    skip_newlines();
    if (!eat(Token::Comma)) break;
    skip_newlines();
  }
  return expect(Token::RParen);
}

// ---- type expressions ----

// type -> inner ["?"]; "?" binds to the innermost type written before it.
std::optional<TypeExpr> Parser::type_expr() {
  if (!enter()) return std::nullopt;
  auto t = type_inner();
  if (!t) return std::nullopt;
  leave();
  return maybe_opt(std::move(*t));
}

TypeExpr Parser::maybe_opt(TypeExpr t) {
  // Takes one `?` for the type just finished. In `[]int?` the element's own call has already taken
  // it, giving a list of options, while `fn() (int)?` is an optional function because the
  // parentheses end its results.
  if (!eat(Token::Question)) return t;
  TypeExpr opt;
  opt.kind = TypeKind::Option;
  opt.span = t.span;
  opt.elem = std::make_unique<TypeExpr>(std::move(t));
  return opt;
}

// inner -> "map" "[" type "]" type | name ["." name] | "py"
//        | "fn" "(" types ")" [type | "(" types ")"] | "[" "]" type
std::optional<TypeExpr> Parser::type_inner() {
  TypeExpr t;
  t.span = here();
  if (at(Token::Ident)) {
    Name name{std::move(tokens_[pos_].tok.text)};
    bump();
    // In a type `map` needs no look-ahead: it must be followed by a bracket, so no type can be
    // named by it.
    if (name.text == "map") {
      t.kind = TypeKind::Map;
      if (!expect(Token::LBracket)) return std::nullopt;
      auto key = type_expr();
      if (!key || !expect(Token::RBracket)) return std::nullopt;
      auto value = type_expr();
      if (!value) return std::nullopt;
      t.elem = std::make_unique<TypeExpr>(std::move(*key));
      t.value = std::make_unique<TypeExpr>(std::move(*value));
      return t;
    }
    // One qualifier at most: in `a.B.C` the second dot is left for the caller, which has to deal
    // with it.
    if (at(Token::Dot) && peek_is(1, Token::Ident)) {
      bump();
      name.text += '.';
      name.text += ident("type name").text;
    }
    t.name = std::move(name);
    return t;
  }
  if (eat(Token::Py)) {
    t.name = Name{"py"};
    return t;
  }
  if (eat(Token::Fn)) {
    t.kind = TypeKind::Fn;
    if (!expect(Token::LParen) || !type_list(t.params, false) || !expect(Token::RParen))
      return std::nullopt;
    // A result without parentheses must begin with a name or `py`, so a function returning a list
    // is written `fn() ([]int)`. Any other token here means the type has no results.
    if (at(Token::Ident) || at(Token::Py)) {
      auto r = type_expr();
      if (!r) return std::nullopt;
      t.results.push_back(std::move(*r));
    } else if (eat(Token::LParen)) {
      if (!type_list(t.results, false) || !expect(Token::RParen)) return std::nullopt;
    }
    return t;
  }
  if (eat(Token::LBracket)) {
    t.kind = TypeKind::List;
    if (!expect(Token::RBracket, "] in slice type")) return std::nullopt;
    auto elem = type_expr();
    if (!elem) return std::nullopt;
    t.elem = std::make_unique<TypeExpr>(std::move(*elem));
    return t;
  }
  err_here("expected type");
  return std::nullopt;
}

// Types separated by commas up to (not including) ")"; with `newlines`, line
// breaks may follow each comma.
bool Parser::type_list(std::vector<TypeExpr>& out, bool newlines) {
  // An empty list and a trailing comma are both accepted. The caller checks for the closing
  // parenthesis, so a missing comma shows up there.
  while (!at(Token::RParen)) {
    auto t = type_expr();
    if (!t) return false;
    out.push_back(std::move(*t));
    if (!eat(Token::Comma)) break;
    if (newlines) skip_newlines();
  }
  return true;
}

}  // namespace kelvo
