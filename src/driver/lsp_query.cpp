/*
 * Turns a position in the document into a target, and a target into hover text or the place of its
 * declaration. The token under the position picks the way: an import path, a name after a dot,
 * another name, or a token where a recorded expression starts. The target can hold an index into
 * the analysis's record, so it must be used with the analysis it came from. Texts of declaring
 * files are asked for through `text_of`, and a position on nothing known gives no target.
 */
#include "driver/lsp_query.h"

#include "base/utf8.h"
#include "check/sigs.h"
#include "driver/lsp_names.h"
#include "driver/lsp_navigate.h"
#include "driver/lsp_symbols.h"
#include "load/library.h"
#include "syntax/extent.h"

namespace kelvo::lsp {

namespace {

using Kind = Target::Kind;

bool before(Span a, Span b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// Cuts at the last dot: `util.Double` gives `Double`, and a name without a dot comes back
// unchanged.
std::string unqualified(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Sets only the kind and the name; callers fill in the type, owner or variable where the kind has
// one.
Target target(Kind kind, std::string name) {
  Target t;
  t.kind = kind;
  t.name = std::move(name);
  return t;
}

// The type of the value a member is read from.
Type receiver_type(const Analysis& a, const Expr& recv) {
  // A receiver recorded with multiple values has no single type and falls through to the end,
  // which gives Unknown.
  if (const ExprTy* t = a.type_of(recv)) {
    if (t->is(ExprTy::Kind::Single)) return t->type();
    if (t->is(ExprTy::Kind::PyChain)) return Type::of(Type::Kind::Py);
  }
  // `error.new(...)` names the error module without checking it as a value.
  if (const auto* id = recv.get<node::Ident>(); id && id->name.text == "error")
    return Type::module("error");
  return Type();
}

// The name after a `.`: a member of a value or a module, or the second
// half of a qualified struct name.
std::optional<Target> member_at(const Analysis& a, size_t i) {
  const std::string& name = a.tokens[i].tok.text;
  // The caller has checked that the token before `i` is a dot, so `i - 1` is valid. Fields and
  // method calls are both recorded at that dot.
  if (const auto* e = a.expr_at(a.tokens[i - 1].span, {ExprKind::Field, ExprKind::MethodCall})) {
    const Expr& x = *e->first;
    const Expr& recv =
        x.get<node::Field>() ? *x.as<node::Field>().recv : *x.as<node::MethodCall>().recv;
    Target t = target(Kind::Member, name);
    t.type = e->second;
    t.owner = receiver_type(a, recv);
    return t;
  }
  if (i < 2 || a.tokens[i - 2].tok.kind != Token::Ident) return std::nullopt;
  // With no expression at the dot, the two names are joined and tried as a struct, such as
  // `util.Point` written as a type.
  const std::string qualified = a.tokens[i - 2].tok.text + "." + name;
  // The record is asked as well, since it can hold structs that no file of the program declares.
  if (a.struct_decl(qualified) || a.record.structs.count(qualified))
    return target(Kind::Struct, qualified);
  return std::nullopt;
}

// A name used as an expression.
std::optional<Target> name_at(const Analysis& a, const Spanned& tok) {
  if (const auto* e = a.expr_at(tok.span, {ExprKind::Ident})) {
    Target t = target(Kind::Value, tok.tok.text);
    t.type = e->second;
    t.local = a.local_of(*e->first);
    // The variable is tested before the function, so a variable that shadows a function is taken
    // as the variable. A name that fits none of the cases stays a plain value.
    if (t.local != CheckRecord::kNoLocal) {
      t.kind = Kind::Local;
    } else if (a.function(tok.tok.text)) {
      t.kind = Kind::Function;
    } else if (e->second.is(ExprTy::Kind::Single) && e->second.type().is(Type::Kind::Module)) {
      t.kind = Kind::Module;
      // The module's name is taken from the type, which may differ from the word written here.
      t.name = e->second.type().name();
    }
    return t;
  }
  // A struct literal is recorded at the position of its name, so the name token alone finds it.
  if (const auto* e = a.expr_at(tok.span, {ExprKind::StructLit}))
    return target(Kind::Struct, e->first->as<node::StructLit>().name.text);
  // Reached for a name that was resolved to a variable but has no expression entry at this
  // position. The file check keeps out uses at the same line and column of another file.
  for (const auto& [x, local] : a.record.uses)
    if (x->span == tok.span && a.file_of(a.record.locals[local].file) == 0) {
      Target t = target(Kind::Local, tok.tok.text);
      t.local = local;
      t.type = ExprTy::single(a.record.locals[local].type);
      return t;
    }
  return std::nullopt;
}

// The type of a struct's field, or Unknown.
Type field_type(const Analysis& a, const std::string& owner, const std::string& name) {
  if (auto it = a.record.structs.find(owner); it != a.record.structs.end())
    for (const auto& [field, type] : it->second)
      if (field == name) return type;
  return Type();
}

// A field named in a struct literal (`Point{x: 1}`): of the innermost
// literal that starts before it and has such a field.
std::optional<Target> literal_field_at(const Analysis& a, const Spanned& tok) {
  const node::StructLit* best = nullptr;
  // Before every real position, so the first fitting literal is accepted.
  Span best_at{0, 0};
  for (const auto& [x, type] : a.record.exprs) {
    const auto* lit = x->get<node::StructLit>();
    if (!lit || !before(x->span, tok.span) || before(x->span, best_at) || a.file_of(*x) != 0)
      continue;
    // Only a literal that has the field replaces the best one. In `Line{a: Point{x: 1}, b: q}`
    // both literals start before `b`, but only `Line` has it; for `x` it is `Point`.
    for (const auto& [field, value] : lit->fields)
      if (field.text == tok.tok.text) {
        best = lit;
        best_at = x->span;
      }
  }
  if (!best) return std::nullopt;
  Target t = target(Kind::Member, tok.tok.text);
  t.owner = Type::strukt(best->name.text);
  t.type = ExprTy::single(field_type(a, best->name.text, tok.tok.text));
  return t;
}

// A name where it is declared, or a type's or builtin's name.
std::optional<Target> declared_at(const Analysis& a, const Spanned& tok) {
  const std::string& name = tok.tok.text;
  for (uint32_t i = 0; i < a.record.locals.size(); ++i) {
    const auto& local = a.record.locals[i];
    // These cheap tests come before the token scan below. A variable's name is not written before
    // its anchor, so an earlier position rules the variable out.
    if (local.name != name || before(tok.span, local.anchor) || a.file_of(local.file) != 0)
      continue;
    // Comparing positions, not just names, tells apart variables of the same name declared in
    // different places. An empty result equals no position.
    if (local_name(a.tokens, local.anchor, name) == tok.span) {
      Target t = target(Kind::Local, name);
      t.local = i;
      t.type = ExprTy::single(local.type);
      return t;
    }
  }
  for (const Decl& d : a.program.decls) {
    const auto* s = d.get<StructDecl>();
    if (!s || a.file_of(s->file) != 0 || before(tok.span, s->span)) continue;
    // A struct without such a field gives an empty result, which also differs from the token's
    // position and is skipped.
    if (field_name(a.tokens, s->span, name) != tok.span) continue;
    Target t = target(Kind::Member, name);
    t.owner = Type::strukt(s->name.text);
    t.type = ExprTy::single(field_type(a, s->name.text, name));
    return t;
  }
  // From here on the name alone decides. The program's own functions and structs go first, so one
  // named like a builtin hides it.
  if (a.function(name)) return target(Kind::Function, name);
  if (a.struct_decl(name) || a.record.structs.count(name)) return target(Kind::Struct, name);
  if (library("builtins")->find(name)) return target(Kind::Builtin, name);
  if (name == "error") return target(Kind::Module, name);
  return std::nullopt;
}

// The module an import's path names: a file of the program or a standard
// module.
std::optional<Target> imported_at(const Analysis& a, Span path) {
  // The import is matched by line alone, not by column. Imports with `py` set are left out and
  // give no target.
  for (const Decl& d : a.program.decls)
    if (const auto* imp = d.get<ImportDecl>();
        imp && !imp->py && a.file_of(imp->file) == 0 && imp->span.line == path.line)
      return target(Kind::Module, imp->path);
  return std::nullopt;
}

std::string fn_text(const std::string& name, Type fn) {
  // The printed type starts with `fn`, and the name is put in after these two characters: `fn(int)
  // int` for `abs` becomes `fn abs(int) int`.
  return "fn " + name + to_string(fn).substr(2);
}

std::optional<std::string> source_signature(const Analysis& a, FileRef file, Span at,
                                            const TextOf& text_of) {
  const auto* path = a.path_of(file);
  if (!path) return std::nullopt;
  return signature(text_of(*path), at);
}

std::optional<std::string> member_text(const Analysis& a, const Target& t, const TextOf& text_of) {
  const Type owner = t.owner;
  // Also the answer of last resort, when no signature is found for the member.
  const std::string value = type_text(t.type);
  switch (owner.kind()) {
    case Type::Kind::Struct:
    case Type::Kind::Error:
      // Gives a line such as `Point.x int`.
      return to_string(owner) + "." + t.name + " " + value;
    case Type::Kind::Module: {
      const std::string& m = owner.name();
      // A function declared in the program is shown as its source has it; only without one is the
      // standard module's table asked.
      if (const FnDecl* f = a.function(m + "." + t.name))
        return source_signature(a, f->file, f->span, text_of);
      if (auto member = std_member(m, t.name))
        return member->is_const ? m + "." + t.name + " " + to_string(member->type)
                                : fn_text(m + "." + t.name, member->type);
      return value;
    }
    case Type::Kind::Str:
    case Type::Kind::List:
    case Type::Kind::Map:
      if (auto sig = builtin_method(owner, t.name))
        return fn_text(to_string(owner) + "." + t.name, *sig);
      return value;
    default:
      return value;
  }
}

// The builtins the checker types by rules of their own have no signature
// in their table; these lines say the same in the language's notation.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTexts[] = {
    {"print", "fn print(values ...)\n// writes the values separated by spaces, then a line break"},
    {"printf",
     "fn printf(format str, values ...)\n// writes the values formatted by %d %f %s %q %t %v"},
    {"sprintf",
     "fn sprintf(format str, values ...) str\n// the values formatted by %d %f %s %q %t %v"},
    {"len",
     "fn len(v str | []T | map[K]V) int\n// code points of a str, elements of a list or map"},
    {"input", "fn input(prompt str) (str, error?)\n// writes the prompt, reads one line"},
    {"clone", "fn clone(v []T | map[K]V) []T | map[K]V\n// a shallow copy of a list or a map"},
    {"append",
     "fn append(list []T, values ...T) []T\n// the list with the values added at its end"},
};

}  // namespace

std::optional<std::string> builtin_text(const std::string& name) {
  // The fixed lines go first, because these builtins would get no text from their table row.
  for (const auto& [builtin, text] : kBuiltinTexts)
    if (builtin == name) return std::string(text);
  const LibMember* row = library("builtins")->find(name);
  if (!row || row->sig.empty()) return std::nullopt;
  // The row's text must start with `fn`, which is cut off so that the name can be put in.
  return "fn " + name + std::string(row->sig.substr(2));
}

namespace {

// A struct the program's files do not declare: one of a standard module.
std::string struct_text(const std::string& name,
                        const std::vector<std::pair<std::string, Type>>& fields) {
  std::string out = "struct " + name + " {\n";
  for (const auto& [field, type] : fields) out += "    " + field + " " + to_string(type) + "\n";
  return out + "}";
}

std::optional<Location> name_in(const Analysis& a, FileRef file, Span decl, const std::string& name,
                                const TextOf& text_of) {
  const auto* path = a.path_of(file);
  if (!path) return std::nullopt;
  const std::string text = text_of(*path);
  // The declaring file writes the bare name, while the program knows it as `util.Double`, so the
  // qualifier is cut before the search.
  const Span at = name_position(text, decl, unqualified(name));
  return Location{*path, at, token_end(text, at)};
}

std::optional<Location> field_in(const Analysis& a, const StructDecl& s, const std::string& name,
                                 const TextOf& text_of) {
  const auto* path = a.path_of(s.file);
  if (!path) return std::nullopt;
  const std::string text = text_of(*path);
  // The analysis's own token list covers only the document, so the struct's file is lexed here. A
  // text that does not lex gives no location.
  auto tokens = lex(text);
  if (!std::holds_alternative<Tokens>(tokens)) return std::nullopt;
  const auto at = field_name(std::get<Tokens>(tokens), s.span, name);
  if (!at) return std::nullopt;
  return Location{*path, *at, token_end(text, *at)};
}

}  // namespace

std::string type_text(const ExprTy& t) {
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      return to_string(t.type());
    case ExprTy::Kind::Multi: {
      std::string out = "(";
      // `out` starts as `(`, so a size above 1 means a value is already there: two values give
      // `(int, error?)`.
      for (const Type& v : t.values()) out += (out.size() > 1 ? ", " : "") + to_string(v);
      return out + ")";
    }
    case ExprTy::Kind::PyChain:
      return "(py, error?)";
  }
  return "?";
}

std::optional<Target> target_at(const Analysis& a, Span at) {
  const auto i = token_under(a.tokens, a.text, at);
  if (!i) return std::nullopt;
  const Spanned& tok = a.tokens[*i];
  // Tested before the general case, where a string would only be looked up as an expression.
  if (tok.tok.kind == Token::Str && *i > 0 && a.tokens[*i - 1].tok.kind == Token::Import)
    return imported_at(a, tok.span);
  if (tok.tok.kind != Token::Ident) {
    // For a token that is not a name only the type is filled in, from the first expression
    // recorded at exactly this position.
    for (const auto& [x, type] : a.record.exprs)
      if (x->span == tok.span && a.file_of(*x) == 0) {
        Target t;
        t.type = type;
        return t;
      }
    return std::nullopt;
  }
  // A name after a dot belongs to what stands before it and must not be looked up as a name of its
  // own, or a field `x` could be taken for a variable `x`.
  if (*i > 0 && a.tokens[*i - 1].tok.kind == Token::Dot) return member_at(a, *i);
  if (auto t = name_at(a, tok)) return t;
  // A name before a colon can be a literal's field. Names recorded as expressions are already
  // settled above, and if no literal has the field the search goes on with the declarations.
  if (*i + 1 < a.tokens.size() && a.tokens[*i + 1].tok.kind == Token::Colon)
    if (auto t = literal_field_at(a, tok)) return t;
  return declared_at(a, tok);
}

std::optional<std::string> hover_text(const Analysis& a, const Target& t, const TextOf& text_of) {
  switch (t.kind) {
    case Kind::Value:
      return type_text(t.type);
    case Kind::Local:
      return t.name + " " + type_text(t.type);
    case Kind::Function: {
      const FnDecl* f = a.function(t.name);
      return f ? source_signature(a, f->file, f->span, text_of) : std::nullopt;
    }
    case Kind::Module:
      return "module " + t.name;
    case Kind::Member:
      return member_text(a, t, text_of);
    case Kind::Struct: {
      // A struct the program declares is shown as its source has it; the text built from the
      // recorded fields is for the others.
      if (const StructDecl* s = a.struct_decl(t.name))
        return source_signature(a, s->file, s->span, text_of);
      auto it = a.record.structs.find(t.name);
      if (it == a.record.structs.end()) return std::nullopt;
      return struct_text(t.name, it->second);
    }
    case Kind::Builtin:
      return builtin_text(t.name);
  }
  return std::nullopt;
}

std::optional<Location> definition_of(const Analysis& a, const Target& t, const TextOf& text_of) {
  switch (t.kind) {
    case Kind::Local: {
      // `t.local` must be a valid index into the record, which name_at and declared_at set along
      // with this kind.
      const auto& local = a.record.locals[t.local];
      // Searched in the document's tokens and returned with the document's path, so this holds
      // only for variables of the document.
      const auto at = local_name(a.tokens, local.anchor, local.name);
      if (!at || a.files.empty()) return std::nullopt;
      return Location{a.files.front(), *at, token_end(a.text, *at)};
    }
    case Kind::Function: {
      const FnDecl* f = a.function(t.name);
      return f ? name_in(a, f->file, f->span, f->name.text, text_of) : std::nullopt;
    }
    case Kind::Struct: {
      const StructDecl* s = a.struct_decl(t.name);
      return s ? name_in(a, s->file, s->span, s->name.text, text_of) : std::nullopt;
    }
    case Kind::Member:
      // Fields lead to the struct's file and module members to the function's declaration. Members
      // of other owners, such as methods of a str, have no place to go to.
      if (t.owner.is(Type::Kind::Struct)) {
        const StructDecl* s = a.struct_decl(t.owner.name());
        return s ? field_in(a, *s, t.name, text_of) : std::nullopt;
      }
      if (t.owner.is(Type::Kind::Module)) {
        const FnDecl* f = a.function(t.owner.name() + "." + t.name);
        return f ? name_in(a, f->file, f->span, f->name.text, text_of) : std::nullopt;
      }
      return std::nullopt;
    case Kind::Module:
      // The module is the file whose name without extension matches. The document itself is
      // skipped, and the location is an empty range at the file's start, as no single name
      // declares a module.
      for (const auto& path : a.files)
        if (utf8::sanitize(path.stem().string()) == t.name && path != a.files.front())
          return Location{path, Span{1, 1}, Span{1, 1}};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace kelvo::lsp
