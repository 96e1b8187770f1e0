// One pass over the document's tokens; each name is classified from sets
// built once from the check's record (where variables are declared and
// used, where fields are declared) and the program's declarations, so the
// pass costs the same per token however long the file.
#include "driver/lsp_tokens.h"

#include <map>
#include <set>

#include "driver/lsp_names.h"
#include "driver/lsp_text.h"
#include "load/library.h"

namespace kelvo::lsp {

namespace {

// These values go out as indexes into the tokenTypes of kTokenLegend, so both lists must keep the
// same order: kNumber is 10, as "number" is the eleventh entry.
enum TokenType {
  kNamespace,
  kType,
  kStruct,
  kParameter,
  kVariable,
  kProperty,
  kFunction,
  kMethod,
  kKeyword,
  kString,
  kNumber
};
// Modifiers are sent as a bit set: entry 0 of the legend's tokenModifiers is 1 << 0 = 1 and entry
// 1 is 1 << 1 = 2.
constexpr int kDeclaration = 1, kDefaultLibrary = 2;

using Place = std::pair<uint32_t, uint32_t>;

// Relies on the keywords standing together in Token::Kind, from Fn to False; a keyword added
// outside that range would not be coloured.
bool keyword(Token::Kind k) { return k >= Token::Fn && k <= Token::False; }

bool builtin_type(const std::string& name) {
  return name == "int" || name == "float" || name == "str" || name == "bool" || name == "error" ||
         name == "map";
}

// Places are one-based line and column, as in the tokens' spans, so a token's own position is the
// lookup key.
struct Known {
  std::map<Place, std::pair<int, int>> at;  // place -> type, modifiers
  std::set<std::string> modules;            // the names the document's imports bind
};

// Collects what only the check knows, in an order that matters: declarations of variables first,
// then their uses, then struct fields. Places carry no file, so entries of any file but number 0
// are left out; they would otherwise colour unrelated names at the same line and column.
Known known(const Analysis& a) {
  Known k;
  for (const auto& local : a.record.locals) {
    if (a.file_of(local.file) != 0) continue;
    const size_t i = token_from(a.tokens, local.anchor);
    // A local whose anchor is the `fn` token was declared by the function's header, which makes it
    // a parameter; other anchors mean a variable.
    const bool param = i < a.tokens.size() && a.tokens[i].tok.kind == Token::Fn;
    if (auto at = local_name(a.tokens, local.anchor, local.name))
      k.at[{at->line, at->col}] = {param ? kParameter : kVariable, kDeclaration};
  }
  for (const auto& [e, local] : a.record.uses) {
    const auto& l = a.record.locals[local];
    if (a.file_of(l.file) != 0) continue;
    const size_t i = token_from(a.tokens, l.anchor);
    const bool param = i < a.tokens.size() && a.tokens[i].tok.kind == Token::Fn;
    // emplace leaves an existing entry alone, so a place already noted as a declaration keeps its
    // modifier.
    k.at.emplace(Place{e->span.line, e->span.col}, std::pair{param ? kParameter : kVariable, 0});
  }
  for (const Decl& d : a.program.decls) {
    if (a.file_of(d.file()) != 0) continue;
    if (const auto* s = d.get<StructDecl>())
      for (const auto& [field, type] : s->fields)
        if (auto at = field_name(a.tokens, s->span, field.text))
          k.at[{at->line, at->col}] = {kProperty, kDeclaration};
    if (const auto* imp = d.get<ImportDecl>())
      k.modules.insert(imp->py ? imp->path.substr(0, imp->path.find('.')) : imp->path);
  }
  return k;
}

// The type of a name after a `.`: a field, a method, or a module's member.
std::optional<std::pair<int, int>> member(const Analysis& a, const Tokens& t, size_t i) {
  // Field accesses and method calls are looked up by the position of their dot, so `i` must be at
  // least 1; name() calls this only after seeing the dot.
  if (const auto* e = a.expr_at(t[i - 1].span, {ExprKind::Field, ExprKind::MethodCall})) {
    const Expr& recv = e->first->get<node::Field>() ? *e->first->as<node::Field>().recv
                                                    : *e->first->as<node::MethodCall>().recv;
    const ExprTy* rt = a.type_of(recv);
    // The receiver may have no recorded type; the name is then treated as a member of a value, not
    // of a module.
    const bool module = rt && rt->is(ExprTy::Kind::Single) && rt->type().is(Type::Kind::Module);
    const bool call = e->first->get<node::MethodCall>() != nullptr;
    if (module) return std::pair{call ? kFunction : kProperty, 0};
    return std::pair{call ? kMethod : kProperty, 0};
  }
  // No expression at the dot: the name may be part of a qualified one, as in a type, so `geo` and
  // `Point` are looked up together as `geo.Point`.
  if (i >= 2 && t[i - 2].tok.kind == Token::Ident) {
    const std::string qualified = t[i - 2].tok.text + "." + t[i].tok.text;
    if (a.struct_decl(qualified) || a.record.structs.count(qualified)) return std::pair{kStruct, 0};
    if (a.function(qualified)) return std::pair{kFunction, 0};
  }
  return std::nullopt;
}

// Goes from the most certain source to the least: the recorded place, then the syntax around the
// name, then the program's declarations, and the builtins last, so that a function of the program
// wins over a builtin of the same name.
std::optional<std::pair<int, int>> name(const Analysis& a, const Known& k, const Tokens& t,
                                        size_t i, bool analysed) {
  const std::string& text = t[i].tok.text;
  const bool after_dot = i > 0 && t[i - 1].tok.kind == Token::Dot;
  if (analysed) {
    if (auto it = k.at.find({t[i].span.line, t[i].span.col}); it != k.at.end()) return it->second;
    if (after_dot) return member(a, t, i);
    // Declared parameters and fields were found by place above, so another name before a colon is
    // taken as a field being given its value.
    if (i + 1 < t.size() && t[i + 1].tok.kind == Token::Colon) return std::pair{kProperty, 0};
  } else if (after_dot) {
    return std::nullopt;
  }
  const bool declared =
      i > 0 && (t[i - 1].tok.kind == Token::Fn || t[i - 1].tok.kind == Token::Struct);
  const int decl = declared ? kDeclaration : 0;
  if (a.function(text)) return std::pair{kFunction, decl};
  if (a.struct_decl(text)) return std::pair{kStruct, decl};
  if (builtin_type(text)) return std::pair{kType, kDefaultLibrary};
  if (k.modules.count(text) ||
      (text == "error" && i + 1 < t.size() && t[i + 1].tok.kind == Token::Dot))
    return std::pair{kNamespace, 0};
  if (library("builtins")->find(text)) return std::pair{kFunction, kDefaultLibrary};
  return std::nullopt;
}

}  // namespace

std::string semantic_tokens(const Analysis& a, const std::string& text) {
  // Recorded positions fit only the exact text that was analysed; after an edit they would land on
  // other names, so the text is lexed again and names are judged by spelling.
  const bool analysed = a.text == text;
  Tokens lexed;
  if (!analysed) {
    auto r = lex(text);
    if (!std::holds_alternative<Tokens>(r)) return R"({"data":[]})";
    lexed = std::move(std::get<Tokens>(r));
  }
  // Both operands are lvalues, so this binds to one of them without copying the tokens.
  const Tokens& t = analysed ? a.tokens : lexed;
  const Known k = analysed ? known(a) : Known{};
  const Lines lines(text);
  std::string data;
  long long last_line = 0, last_char = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token::Kind kind = t[i].tok.kind;
    std::optional<std::pair<int, int>> what;
    if (kind == Token::Ident)
      what = name(a, k, t, i, analysed);
    else if (keyword(kind))
      what = std::pair{kKeyword, 0};
    else if (kind == Token::Str)
      what = std::pair{kString, 0};
    else if (kind == Token::Int || kind == Token::Float)
      what = std::pair{kNumber, 0};
    if (!what) continue;
    const Span at = t[i].span;
    const long long line = at.line - 1;
    const long long ch = lines.character(at);
    const long long length = lines.character(lines.token_end(at)) - ch;
    // Skipped before last_line and last_char change, because the next deltas must count from the
    // last token written.
    if (length <= 0) continue;
    const long long delta_line = line - last_line;
    // Positions are relative: the line to the previous token's line, the character to its start
    // only on the same line. Tokens at (0,0), (0,3) and (2,4) are sent as 0,0 then 0,3 then 2,4.
    const long long delta_char = delta_line == 0 ? ch - last_char : ch;
    data += (data.empty() ? "" : ",") + std::to_string(delta_line) + "," +
            std::to_string(delta_char) + "," + std::to_string(length) + "," +
            std::to_string(what->first) + "," + std::to_string(what->second);
    last_line = line;
    last_char = ch;
  }
  return "{\"data\":[" + data + "]}";
}

}  // namespace kelvo::lsp
