// The call is found among the tokens before the cursor: the innermost `(`
// not yet closed, with the commas after it counting the parameter. What it
// calls is named by the tokens before that `(`, and described as hover
// describes it; the parameters are the items of the description's list.
#include "driver/lsp_signature.h"

#include <algorithm>

#include "base/json.h"
#include "driver/lsp_complete.h"
#include "driver/lsp_text.h"
#include "load/library.h"

namespace kelvo::lsp {

namespace {

struct Call {
  size_t open;       // the index of its `(`
  int argument = 0;  // the argument the cursor is in
};

std::optional<Call> open_call(const Tokens& t) {
  int depth = 0, commas = 0;
  for (size_t i = t.size(); i-- > 0;) {
    const Token::Kind k = t[i].tok.kind;
    if (k == Token::RParen || k == Token::RBracket || k == Token::RBrace) ++depth;
    if (k == Token::LBracket || k == Token::LBrace) {
      if (depth == 0) return std::nullopt;  // in a literal or an index
      --depth;
    }
    if (k == Token::LParen) {
      if (depth == 0) return Call{i, commas};
      --depth;
    }
    if (k == Token::Comma && depth == 0) ++commas;
  }
  return std::nullopt;
}

// What the tokens before the `(` name, as hover's target.
std::optional<Target> callee(const Analysis& a, const Tokens& t, size_t open, Span at,
                             std::string_view text) {
  if (open == 0 || t[open - 1].tok.kind != Token::Ident) return std::nullopt;
  const std::string& name = t[open - 1].tok.text;
  Target target;
  target.name = name;
  if (open < 2 || t[open - 2].tok.kind != Token::Dot) {
    for (const auto* local : a.visible(at))
      if (local->name == name) {
        target.kind = Target::Kind::Local;
        target.type = ExprTy::single(local->type);
        return target;
      }
    if (a.function(name)) {
      target.kind = Target::Kind::Function;
      return target;
    }
    if (library("builtins")->find(name)) {
      target.kind = Target::Kind::Builtin;
      return target;
    }
    return std::nullopt;
  }
  target.kind = Target::Kind::Member;
  Type owner;
  if (a.text == text) owner = receiver_before(a, offset_of(text, t[open - 2].span));
  if (owner.is(Type::Kind::Unknown) && open >= 3 && t[open - 3].tok.kind == Token::Ident)
    owner = receiver_named(a, t[open - 3].tok.text, at);
  if (owner.is(Type::Kind::Unknown) && open >= 3 && t[open - 3].tok.kind == Token::Str)
    owner = Type::of(Type::Kind::Str);
  if (owner.is(Type::Kind::Unknown)) return std::nullopt;
  target.owner = owner;
  return target;
}

// The UTF-16 offsets of the parameters in the first line of `label`: the
// items of its first parenthesised list.
std::vector<std::pair<size_t, size_t>> parameters(std::string_view label) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t open = label.find('(');
  if (open == std::string_view::npos) return out;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    const bool end = depth == 0 && c == ')';
    if ((depth == 1 && c == ',') || end) {
      size_t b = start, e = i;
      while (b < e && label[b] == ' ') ++b;
      if (b < e) out.emplace_back(b, e);
      start = i + 1;
    }
    if (end) break;
  }
  return out;
}

}  // namespace

std::string signature_help(const Analysis& a, std::string_view text, size_t cursor,
                           const TextOf& text_of) {
  auto lexed = lex(text.substr(0, std::min(cursor, text.size())));
  if (!std::holds_alternative<Tokens>(lexed)) return "null";  // inside a string
  const Tokens& t = std::get<Tokens>(lexed);
  const auto call = open_call(t);
  if (!call) return "null";
  const Span at = span_of(text, cursor);
  const auto target = callee(a, t, call->open, at, text);
  if (!target) return "null";
  const auto shown = hover_text(a, *target, text_of);
  if (!shown) return "null";
  const size_t nl = shown->find('\n');
  const bool is_struct = shown->starts_with("struct");
  if (is_struct) return "null";
  const std::string label = shown->substr(0, nl);
  const auto params = parameters(label);
  std::string plist;
  for (const auto& [b, e] : params)
    plist += std::string(plist.empty() ? "" : ",") + "{\"label\":[" + std::to_string(b) + "," +
             std::to_string(e) + "]}";
  JsonObject sig;
  sig.str("label", label);
  if (nl != std::string::npos) sig.str("documentation", shown->substr(nl + 1));
  sig.raw("parameters", "[" + plist + "]");
  JsonObject o;
  o.raw("signatures", "[" + sig.text() + "]");
  o.num("activeSignature", 0);
  const int last = params.empty() ? 0 : static_cast<int>(params.size()) - 1;
  const bool variadic = label.find("...") != std::string::npos;
  o.num("activeParameter", variadic ? std::min(call->argument, last) : call->argument);
  return o.text();
}

}  // namespace kelvo::lsp
