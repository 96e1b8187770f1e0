/*
 * Builds the completion list in two stages: the text before the cursor is read for the typed word
 * and a possible dot, then the items come from the checked program. After a dot, the tokens in
 * front of it are traced back to a recorded expression, whose type picks the members; otherwise
 * variables, declarations, imports and builtins are listed. Both lists go through one collector
 * that filters by the typed word and drops repeated labels. The first item added under a label
 * wins, so the order of the add calls decides what a shadowed name shows.
 */
#include "driver/lsp_complete.h"

#include <set>

#include "base/json.h"
#include "check/sigs.h"
#include "driver/lsp_names.h"
#include "driver/lsp_text.h"
#include "load/library.h"

namespace kelvo::lsp {

namespace {

// The protocol's CompletionItemKind numbers.
constexpr int kMethod = 2;
constexpr int kFunction = 3;
constexpr int kField = 5;
constexpr int kVariable = 6;
constexpr int kModule = 9;
constexpr int kKeyword = 14;
constexpr int kConstant = 21;
constexpr int kStruct = 22;

// ASCII only: a byte of a multi-byte character ends the word.
bool word_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool exported(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

// The list methods that need a kind of element: offered only where the
// check would take them.
bool list_method_applies(std::string_view method, Type elem) {
  const Type::Kind k = elem.kind();
  // An Unknown element type lets every method through. For known ones, a list of str gets `sorted`
  // and `join` but not `sum`.
  const bool unknown = k == Type::Kind::Unknown;
  if (method == "sum") return unknown || k == Type::Kind::Int || k == Type::Kind::Float;
  if (method == "sorted")
    return unknown || k == Type::Kind::Int || k == Type::Kind::Float || k == Type::Kind::Str;
  if (method == "join") return unknown || k == Type::Kind::Str;
  return true;
}

// Items without duplicates, in the order added.
class Items {
 public:
  // Only a reference to `partial` is kept, so the string must outlive the collector.
  explicit Items(const std::string& partial) : partial_(partial) {}

  void add(std::string_view label, int kind, const std::string& detail) {
    // The prefix is tested first, so only labels that are really offered are remembered. An empty
    // `partial` matches every label.
    if (!label.starts_with(partial_) || !seen_.emplace(label).second) return;
    JsonObject o;
    o.str("label", label).num("kind", kind);
    if (!detail.empty()) o.str("detail", detail);
    // `out_` starts as `[`, so a size above 1 means an item is already there and a comma is due.
    out_ += (out_.size() > 1 ? "," : "") + o.text();
  }

  void add_library(std::string_view name, Type receiver, int kind) {
    const Library* lib = library(name);
    // A name without a library table adds nothing, which lets member_items pass the name of any
    // struct.
    if (!lib) return;
    for (const LibMember& m : lib->members) {
      if (receiver.is(Type::Kind::List) && !list_method_applies(m.name, receiver.elem())) continue;
      std::string detail;
      // Builtins are added with an Unknown receiver and show the table's signature text. For other
      // receivers the checker is asked, and a member it has no type for is still offered, without
      // a detail.
      if (receiver.is(Type::Kind::Unknown)) {
        detail = m.sig;
      } else if (receiver.is(Type::Kind::Module)) {
        if (auto member = std_member(name, m.name)) detail = to_string(member->type);
      } else if (auto sig = builtin_method(receiver, m.name)) {
        detail = to_string(*sig);
      }
      add(m.name, m.constant ? kConstant : kind, detail);
    }
  }

  std::string text() const { return out_ + "]"; }

 private:
  const std::string& partial_;
  std::set<std::string, std::less<>> seen_;
  std::string out_ = "[";
};

// The name an import binds in the importing file.
std::string bound_name(const ImportDecl& imp) {
  // With `py` set, `a.b.c` binds `a`. A path without a dot is kept whole, since find then gives
  // npos.
  return imp.py ? imp.path.substr(0, imp.path.find('.')) : imp.path;
}

// The bracket that opens the one closed at `close`, or nothing.
std::optional<size_t> opening(const Tokens& tokens, size_t close) {
  int depth = 0;
  // The walk starts on the closer itself, which brings the depth to 1. In `f(a[0])` it goes 1, 2,
  // 1 and reaches 0 at the `(`. Testing before the decrement keeps the unsigned index from
  // wrapping.
  for (size_t i = close + 1; i-- > 0;) {
    const Token::Kind k = tokens[i].tok.kind;
    if (k == Token::RParen || k == Token::RBracket || k == Token::RBrace) ++depth;
    if ((k == Token::LParen || k == Token::LBracket || k == Token::LBrace) && --depth == 0)
      return i;
  }
  return std::nullopt;
}

// No entry and a multiple value both become Unknown, for which member_items offers nothing.
Type single(const std::pair<const Expr*, ExprTy>* e) {
  if (!e) return Type();
  if (e->second.is(ExprTy::Kind::PyChain)) return Type::of(Type::Kind::Py);
  return e->second.is(ExprTy::Kind::Single) ? e->second.type() : Type();
}

// The literal (struct, list or map) whose `{` is at `brace`: the one that
// starts last before it.
const std::pair<const Expr*, ExprTy>* literal_before(const Analysis& a, Span brace) {
  const std::pair<const Expr*, ExprTy>* best = nullptr;
  auto before = [](Span x, Span y) {
    return x.line < y.line || (x.line == y.line && x.col < y.col);
  };
  for (const auto& entry : a.record.exprs) {
    const ExprKind k = entry.first->kind();
    if (k != ExprKind::StructLit && k != ExprKind::TypedList && k != ExprKind::MapLit) continue;
    // Positions of other files' literals could coincide with the document's, so only file 0
    // counts.
    if (a.file_of(*entry.first) != 0) continue;
    // A literal nested inside the braces starts after `brace` and is passed over, so the outer one
    // is found for its own `{`.
    if (before(entry.first->span, brace) && (!best || before(best->first->span, entry.first->span)))
      best = &entry;
  }
  return best;
}

}  // namespace

// Whether the cursor at `cursor` of its line `line` stands inside a string
// or a comment: the line is scanned as the lexer would (strings never span
// lines).
bool in_string_or_comment(std::string_view line, size_t cursor) {
  bool in_string = false;
  for (size_t i = 0; i < cursor && i < line.size(); ++i) {
    if (in_string) {
      // The character after a backslash is skipped, so `\"` does not end the string.
      if (line[i] == '\\')
        ++i;
      else if (line[i] == '"')
        in_string = false;
    } else if (line[i] == '"') {
      in_string = true;
    } else if (line.substr(i, 2) == "//") {
      // The test may look one character past the cursor, so a cursor between the two slashes
      // already counts as inside the comment.
      return true;
    }
  }
  return in_string;
}

Want wanted(std::string_view text, size_t cursor) {
  cursor = std::min(cursor, text.size());
  // The search starts one before the cursor, so a cursor at a line's end stays on that line. At
  // cursor 0 the result is ignored, or a leading line break would put `begin` past the cursor.
  const size_t line_start = text.rfind('\n', cursor == 0 ? 0 : cursor - 1);
  const size_t begin = line_start == std::string_view::npos || cursor == 0 ? 0 : line_start + 1;
  size_t w = cursor;
  while (w > begin && word_char(text[w - 1])) --w;
  Want out{std::string(text.substr(w, cursor - w)), std::nullopt};
  if (in_string_or_comment(text.substr(begin), cursor - begin)) {
    out.quiet = true;
    return out;
  }
  // For `a\nb.le` with the cursor at 6, `begin` is 2, the word starts at 4, `partial` is `le` and
  // the dot is at 3.
  if (w > begin && text[w - 1] == '.') out.dot = w - 1;
  // Only blanks before the word on its line: where a statement can start.
  out.statement_start =
      text.substr(begin, w - begin).find_first_not_of(" \t") == std::string_view::npos;
  return out;
}

Type receiver_before(const Analysis& a, size_t dot) {
  const Span at = span_of(a.text, dot);
  const size_t next = token_from(a.tokens, at);
  if (next == 0) return Type();
  const auto& t = a.tokens;
  // The last token that starts before the dot ends the receiver. Its kind tells how to get back to
  // the position under which the whole expression was recorded.
  const size_t j = next - 1;
  switch (t[j].tok.kind) {
    case Token::Str:
      return Type::of(Type::Kind::Str);
    case Token::Ident:
      // A field is recorded at its `.`, not at its name, so for `a.b.` the dot before `b` is
      // looked up.
      if (j > 0 && t[j - 1].tok.kind == Token::Dot)
        return single(a.expr_at(t[j - 1].span, {ExprKind::Field}));
      if (const auto* e = a.expr_at(t[j].span, {ExprKind::Ident})) return single(e);
      return receiver_named(a, t[j].tok.text, at);
    case Token::RParen: {
      const auto k = opening(t, j);
      if (!k) return Type();
      // Calls are looked up at the `(`, method calls at the `.` two tokens before it, and
      // conversions at the token just before it.
      if (const auto* e = a.expr_at(t[*k].span, {ExprKind::Call})) return single(e);
      if (*k > 1 && t[*k - 2].tok.kind == Token::Dot)
        return single(a.expr_at(t[*k - 2].span, {ExprKind::MethodCall}));
      return *k > 0 ? single(a.expr_at(t[*k - 1].span, {ExprKind::Convert})) : Type();
    }
    case Token::RBracket: {
      const auto k = opening(t, j);
      return k ? single(a.expr_at(t[*k].span, {ExprKind::Index, ExprKind::Slice, ExprKind::List}))
               : Type();
    }
    case Token::RBrace: {
      const auto k = opening(t, j);
      return k ? single(literal_before(a, t[*k].span)) : Type();
    }
    default:
      return Type();
  }
}

Type receiver_named(const Analysis& a, const std::string& name, Span at) {
  // Variables come first, so one that shares its name with an import or with `error` hides it.
  for (const auto* local : a.visible(at))
    if (local->name == name) return local->type;
  for (const Decl& d : a.program.decls)
    if (const auto* imp = d.get<ImportDecl>();
        imp && a.file_of(imp->file) == 0 && bound_name(*imp) == name)
      return imp->py ? Type::of(Type::Kind::Py) : Type::module(name);
  if (name == "error") return Type::module("error");
  return Type();
}

std::string member_items(const Analysis& a, Type receiver, const std::string& partial) {
  Items items(partial);
  switch (receiver.kind()) {
    case Type::Kind::Struct: {
      const std::string& name = receiver.name();
      // A dot in the name marks a struct of another module, of which only the exported fields are
      // offered.
      const bool foreign = name.find('.') != std::string::npos;
      if (auto it = a.record.structs.find(name); it != a.record.structs.end())
        for (const auto& [field, type] : it->second)
          if (!foreign || exported(field)) items.add(field, kField, to_string(type));
      items.add_library(name, receiver, kMethod);  // Ctx's methods
      break;
    }
    case Type::Kind::Str:
      items.add_library("str", receiver, kMethod);
      break;
    case Type::Kind::List:
      items.add_library("list", receiver, kMethod);
      break;
    case Type::Kind::Map:
      items.add_library("map", receiver, kMethod);
      break;
    case Type::Kind::Error:
      for (const char* field : {"msg", "pytype", "origin", "traceback"})
        items.add(field, kField, "str");
      items.add("cause", kField, "error?");
      break;
    case Type::Kind::Module: {
      const std::string& m = receiver.name();
      if (is_std_module(m)) {
        items.add_library(m, receiver, kFunction);
        break;
      }
      const std::string prefix = m + ".";
      for (const Decl& d : a.program.decls) {
        const FnDecl* f = d.get<FnDecl>();
        const StructDecl* s = d.get<StructDecl>();
        // A declaration that is neither function nor struct stands in as the bare prefix. Its
        // member is then empty, which `exported` rejects.
        const std::string& name = f ? f->name.text : s ? s->name.text : prefix;
        // The min keeps substr from throwing on names shorter than the prefix. With module `util`,
        // `util.Double` gives `Double`, while `util.half` is dropped as not exported.
        const std::string member = name.substr(std::min(prefix.size(), name.size()));
        if (!name.starts_with(prefix) || !exported(member)) continue;
        auto fn = a.record.functions.find(name);
        items.add(member, f ? kFunction : kStruct,
                  f && fn != a.record.functions.end() ? to_string(fn->second) : "");
      }
      break;
    }
    default:
      break;
  }
  return items.text();
}

std::string scope_items(const Analysis& a, Span at, const std::string& partial,
                        bool statement_start) {
  Items items(partial);
  // Added before the declarations and builtins, so a variable's type is shown when it shadows one
  // of them.
  for (const auto* local : a.visible(at)) items.add(local->name, kVariable, to_string(local->type));
  for (const Decl& d : a.program.decls) {
    // Dotted names belong to other modules and are reached through the module's name instead.
    if (const auto* f = d.get<FnDecl>(); f && f->name.text.find('.') == std::string::npos) {
      auto fn = a.record.functions.find(f->name.text);
      items.add(f->name.text, kFunction,
                fn != a.record.functions.end() ? to_string(fn->second) : "");
    } else if (const auto* s = d.get<StructDecl>();
               s && s->name.text.find('.') == std::string::npos) {
      items.add(s->name.text, kStruct, "");
    } else if (const auto* imp = d.get<ImportDecl>(); imp && a.file_of(imp->file) == 0) {
      items.add(bound_name(*imp), kModule, "");
    }
  }
  items.add_library("builtins", Type(), kFunction);
  items.add("error", kModule, "");
  if (statement_start)
    for (const char* word : {"if", "for", "return", "break", "continue", "with", "check"})
      items.add(word, kKeyword, "");
  return items.text();
}

}  // namespace kelvo::lsp
