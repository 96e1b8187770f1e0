// Variables are found through the check's record (each use names its
// variable). Functions and structs are top-level names: written bare in
// their own file and as `module.Name` in the files that import it, so they
// are found among the tokens, leaving out the places where a variable,
// parameter, field or argument of the same spelling stands. Fields are
// found through the types the check gave the values they are read from.
#include "driver/lsp_refs.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "driver/lsp_names.h"
#include "driver/lsp_symbols.h"
#include "load/library.h"

namespace kelvo::lsp {

namespace {

using Kind = Target::Kind;

// Strict order by line, then column: 3:9 comes before 4:1, and equal positions are not before each
// other. std::sort needs that strictness, and overlap relies on it to count touching ranges.
bool before(Span a, Span b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// Cuts at the last dot, so "util.Double" gives "Double" and "main" comes back whole. This is the
// spelling that stands in the token stream.
std::string unqualified(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The other half of unqualified: "util.Double" gives "util". An empty result means a name of the
// document itself, and both top_level and rename_refusal branch on that.
std::string module_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Only an ASCII capital in first place makes a name visible to importing files; an empty name is
// not exported.
bool exported(const std::string& name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

// Accepts ASCII letters, digits and underscores with no leading digit: "x1" passes, while "1x",
// "for" and a lone "_" do not. The final all_of also keeps out letters that isalpha might admit in
// some locales.
bool is_identifier(const std::string& name) {
  static const std::set<std::string> kKeywords = {
      "fn",    "struct",   "import", "py",    "return", "if",   "else", "for",
      "range", "continue", "break",  "check", "with",   "none", "true", "false"};
  if (name.empty() || name == "_" || kKeywords.count(name)) return false;
  if (!(name[0] == '_' || std::isalpha(static_cast<unsigned char>(name[0])))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Collects occurrences so that each file, line and column appears once. The first add for a place
// decides its declaration flag, so callers add the declaration before they scan for uses.
struct Found {
  std::vector<Occurrence> list;
  std::set<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> seen;
  void add(uint32_t file, Span at, bool declaration) {
    if (at.line == 0 || !seen.insert({file, {at.line, at.col}}).second) return;
    list.push_back(Occurrence{file, at, declaration});
  }
};

// The places of file `file` where a variable, parameter or field is named
// or declared: a top-level name of the same spelling is not meant there.
std::set<std::pair<uint32_t, uint32_t>> local_places(const Analysis& a, uint32_t file) {
  std::set<std::pair<uint32_t, uint32_t>> out;
  const Source& src = a.source(file);
  for (const auto& local : a.record.locals)
    if (a.file_of(local.file) == file)
      if (auto at = local_name(src.tokens, local.anchor, local.name))
        out.insert({at->line, at->col});
  // A use is filed under the file of the variable it names, since a variable is only used in the
  // file that declares it.
  for (const auto& [e, local] : a.record.uses)
    if (a.file_of(a.record.locals[local].file) == file) out.insert({e->span.line, e->span.col});
  for (const Decl& d : a.program.decls)
    if (const auto* s = d.get<StructDecl>(); s && a.file_of(s->file) == file)
      for (const auto& [field, type] : s->fields)
        if (auto at = field_name(src.tokens, s->span, field.text)) out.insert({at->line, at->col});
  return out;
}

// A function or struct `name` ("util.Double", or "main" in the document).
void top_level(const Analysis& a, const std::string& name, FileRef decl_file, Span decl,
               Found& found) {
  const uint32_t home = a.file_of(decl_file);
  if (home == kNoFile) return;
  const std::string bare = unqualified(name), module = module_of(name);
  // Added before the scan because the scan meets the declaring token too and would record it as a
  // plain use.
  found.add(home, name_position(a.source(home).text, decl, bare), true);
  for (uint32_t f = 0; f < a.files.size(); ++f) {
    if (f != home && module.empty()) continue;  // the document's names are its own
    const Tokens& t = a.source(f).tokens;
    // Built once per file, so the token loop below only does set lookups.
    const auto locals = local_places(a, f);
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].tok.kind != Token::Ident || t[i].tok.text != bare) continue;
      const bool after_dot = i > 0 && t[i - 1].tok.kind == Token::Dot;
      // An identifier followed by a colon is a field or argument label, as in `Double: 1`, and not
      // a mention of the top-level name.
      const bool label = i + 1 < t.size() && t[i + 1].tok.kind == Token::Colon;
      if (label || locals.count({t[i].span.line, t[i].span.col})) continue;
      // In the declaring file only the bare spelling counts; after a dot the same word is a member
      // of something else.
      if (f == home && !after_dot) found.add(f, t[i].span, false);
      // Elsewhere the three tokens `util` `.` `Double` must stand together, and `util` must not be
      // a variable there, or the match would be a member of that variable's value. The i > 1 test
      // keeps the unsigned index i - 2 from wrapping.
      if (f != home && after_dot && i > 1 && t[i - 2].tok.kind == Token::Ident &&
          t[i - 2].tok.text == module && !locals.count({t[i - 2].span.line, t[i - 2].span.col}))
        found.add(f, t[i].span, false);
    }
  }
}

// A null type, meaning the check recorded none, and an expression with other than a single type
// both answer false.
bool is_struct(const ExprTy* t, const std::string& name) {
  return t && t->is(ExprTy::Kind::Single) && t->type().is(Type::Kind::Struct) &&
         t->type().name() == name;
}

// The token after the `.` at `dot`.
std::optional<Span> after_dot(const Tokens& t, Span dot) {
  // Field reads and method calls carry the position of their dot as their span, so the name is the
  // next token. If no dot stands there, or nothing follows it, no place is reported.
  const size_t i = token_from(t, dot);
  if (i + 1 >= t.size() || t[i].tok.kind != Token::Dot) return std::nullopt;
  return t[i + 1].span;
}

// The label `field` of the struct literal starting at `lit`.
std::optional<Span> literal_label(const Tokens& t, Span lit, const std::string& field) {
  size_t i = token_from(t, lit);
  while (i < t.size() && t[i].tok.kind != Token::LBrace) ++i;
  // Depth counts open brackets of all three kinds from the literal's own brace, which makes it 1.
  // Looking for `b` in `P{a: Q{b: 1}, b: 2}`, the inner `b` sits at depth 2 and is passed over,
  // and the outer one is returned. Closing back to 0 ends the search.
  int depth = 0;
  for (; i < t.size(); ++i) {
    const Token::Kind k = t[i].tok.kind;
    if (k == Token::LBrace || k == Token::LParen || k == Token::LBracket) ++depth;
    if ((k == Token::RBrace || k == Token::RParen || k == Token::RBracket) && --depth == 0) break;
    if (depth == 1 && k == Token::Ident && t[i].tok.text == field && i + 1 < t.size() &&
        t[i + 1].tok.kind == Token::Colon)
      return t[i].span;
  }
  return std::nullopt;
}

// Matches by the receiver's checked type, not by spelling alone, so a field of the same name in
// another struct is left out. Reads, calls through the field and literal labels are each located
// differently.
void field(const Analysis& a, const std::string& owner, const std::string& name, Found& found) {
  const StructDecl* s = a.struct_decl(owner);
  if (!s) return;
  const uint32_t home = a.file_of(s->file);
  if (home == kNoFile) return;
  if (auto at = field_name(a.source(home).tokens, s->span, name)) found.add(home, *at, true);
  for (const auto& [e, type] : a.record.exprs) {
    const uint32_t f = a.file_of(*e);
    if (f == kNoFile) continue;
    if (const auto* x = e->get<node::Field>();
        x && x->name.text == name && is_struct(a.type_of(*x->recv), owner)) {
      if (auto at = after_dot(a.source(f).tokens, e->span)) found.add(f, *at, false);
    } else if (const auto* m = e->get<node::MethodCall>();
               m && m->method.text == name && is_struct(a.type_of(*m->recv), owner)) {
      // A call such as `p.f()` is its own node kind, so a field that is called is found here and
      // not in the branch above.
      if (auto at = after_dot(a.source(f).tokens, e->span)) found.add(f, *at, false);
    } else if (const auto* lit = e->get<node::StructLit>(); lit && lit->name.text == owner) {
      if (auto at = literal_label(a.source(f).tokens, e->span, name)) found.add(f, *at, false);
    }
  }
}

// The span of a variable's scope in its file: from its declaration to the
// end of the block it is declared in.
std::pair<Span, Span> scope_of(const Analysis& a, const CheckRecord::Local& local) {
  const Source& src = a.source(a.file_of(local.file));
  return {local.anchor, block_end(src.tokens, src.closers, local.anchor)};
}

bool overlap(std::pair<Span, Span> x, std::pair<Span, Span> y) {
  return !before(x.second, y.first) && !before(y.second, x.first);
}

// A name the document sees bare at the top level: its functions and structs,
// its imports, the builtins.
bool top_level_name(const Analysis& a, const std::string& name) {
  if (a.function(name) || a.struct_decl(name) || library("builtins")->find(name)) return true;
  for (const Decl& d : a.program.decls)
    if (const auto* imp = d.get<ImportDecl>(); imp && a.file_of(imp->file) == 0) {
      // A `py` import binds only the part before the first dot, so the path "os.path" takes the
      // name `os`; other imports bind the path as written.
      const std::string bound = imp->py ? imp->path.substr(0, imp->path.find('.')) : imp->path;
      if (bound == name) return true;
    }
  return name == "error";
}

}  // namespace

// Dispatches on the target's kind to a record lookup, a token scan or a typed field search, all
// filling one Found. Kinds without a case leave it empty, which rename_refusal turns into a
// refusal.
std::vector<Occurrence> occurrences(const Analysis& a, const Target& t) {
  Found found;
  switch (t.kind) {
    case Kind::Local: {
      if (t.local >= a.record.locals.size()) break;
      const auto& local = a.record.locals[t.local];
      const uint32_t file = a.file_of(local.file);
      if (file == kNoFile) break;
      if (auto at = local_name(a.source(file).tokens, local.anchor, local.name))
        found.add(file, *at, true);
      for (const auto& [e, index] : a.record.uses)
        if (index == t.local) found.add(file, e->span, false);
      break;
    }
    case Kind::Function:
      if (const FnDecl* f = a.function(t.name)) top_level(a, t.name, f->file, f->span, found);
      break;
    case Kind::Struct:
      if (const StructDecl* s = a.struct_decl(t.name))
        top_level(a, t.name, s->file, s->span, found);
      break;
    case Kind::Member:
      if (t.owner.is(Type::Kind::Struct)) field(a, t.owner.name(), t.name, found);
      // A module's member is looked up under its qualified name, "util" and "Double" giving
      // "util.Double", then searched like any other function.
      if (t.owner.is(Type::Kind::Module))
        if (const FnDecl* f = a.function(t.owner.name() + "." + t.name))
          top_level(a, f->name.text, f->file, f->span, found);
      break;
    default:
      break;
  }
  // The searches add places in their own orders, so the result is sorted here by file number and
  // position. No two places are equal, so the order is fully determined.
  std::sort(found.list.begin(), found.list.end(), [](const Occurrence& x, const Occurrence& y) {
    return x.file != y.file ? x.file < y.file : before(x.at, y.at);
  });
  return found.list;
}

// Tests run from the name alone to clashes in the program, and the first that fails gives the
// message. `at` must be the result of occurrences for the same target.
std::optional<std::string> rename_refusal(const Analysis& a, const Target& t,
                                          const std::vector<Occurrence>& at,
                                          const std::string& name) {
  if (!is_identifier(name)) return "not a valid name: " + name;
  // This also stops a Local whose index or file is unknown, for which occurrences returns nothing;
  // the Local case below can therefore index the record directly.
  if (at.empty()) return std::string("only names declared in the program can be renamed");
  const bool used_elsewhere = std::any_of(
      at.begin(), at.end(), [&](const Occurrence& o) { return o.file != at.front().file; });
  switch (t.kind) {
    case Kind::Local: {
      const auto& self = a.record.locals[t.local];
      const auto scope = scope_of(a, self);
      // An outer variable and an inner one both count as clashes, since either could capture uses
      // of the other after the rename.
      for (const auto& other : a.record.locals)
        if (&other != &self && other.name == name &&
            a.file_of(other.file) == a.file_of(self.file) && overlap(scope, scope_of(a, other)))
          return name + " is already declared in this scope";
      // top_level_name knows the names seen from file 0 only, so it is asked only for variables of
      // the document.
      if (a.file_of(self.file) == 0 && top_level_name(a, name))
        return name + " already names something the program uses here";
      return std::nullopt;
    }
    case Kind::Function:
    case Kind::Struct:
    case Kind::Member: {
      if (t.kind == Kind::Member && t.owner.is(Type::Kind::Struct)) {
        auto fields = a.record.structs.find(t.owner.name());
        if (fields != a.record.structs.end())
          for (const auto& [f, type] : fields->second)
            if (f == name) return t.owner.name() + " already has a field " + name;
        // Renaming `Width` to `width` is fine while one file holds every occurrence, but would
        // hide the field from a second one.
        if (used_elsewhere && !exported(name))
          return name + " would not be visible from the other files that use it";
        return std::nullopt;
      }
      const std::string old = t.kind == Kind::Member ? t.owner.name() + "." + t.name : t.name;
      const std::string module = module_of(old);
      // Clashes are tested in the module that owns the name: renaming "util.Double" to `Triple`
      // looks up "util.Triple".
      const std::string renamed = module.empty() ? name : module + "." + name;
      if (a.function(renamed) || a.struct_decl(renamed))
        return name + " is already declared" + (module.empty() ? "" : " in module " + module);
      // For the document's own names, imports and builtins are taken too, which the lookup of
      // functions and structs above does not cover.
      if (module.empty() && top_level_name(a, name)) return name + " is already declared";
      const uint32_t home = at.front().file;
      for (const auto& local : a.record.locals)
        if (local.name == name && a.file_of(local.file) == home)
          return name + " is already the name of a variable where it is used";
      if (used_elsewhere && !exported(name))
        return name + " would not be visible from the other files that use it";
      return std::nullopt;
    }
    default:
      return std::string("only names declared in the program can be renamed");
  }
}

}  // namespace kelvo::lsp
