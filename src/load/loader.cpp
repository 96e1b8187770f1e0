// The module loader: entry file to one merged Program.
//
// Files are loaded depth-first along their imports, each once, and their
// declarations appended in post-order, so every module precedes its first
// importer and the entry file comes last. Each imported file's top-level
// names, and every reference to them inside that file, are rewritten to
// "module.Name"; after that the program is one flat namespace and every
// name in it is interned.
#include "load/loader.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/fileio.h"
#include "base/oserror.h"
#include "base/symbols.h"
#include "base/utf8.h"
#include "syntax/parser.h"

namespace kelvo {

namespace fs = std::filesystem;

std::string qualified(std::string_view module, std::string_view name) {
  std::string out(module);
  out += '.';
  out += name;
  return out;
}

namespace {

[[gnu::cold]] std::string cannot_read(const fs::path& given, const std::string& why) {
  return "cannot read import " + given.string() + ": " + why;
}

bool is_file_import(const ImportDecl& imp) { return !imp.py && imp.path.ends_with(".kel"); }

// Qualifies one module's names (when it has a module name) and interns every
// name of its declarations. A reference is qualified when it names one of
// the module's functions or structs and no enclosing local scope binds it;
// binding names, fields, members and argument names are never qualified.
//
// The work is split in two so that the big walk runs on each declaration
// right after it is parsed, while its nodes are still in cache: `walk`
// interns names and notes every reference that no local scope binds, and
// `finish`, once the module's top-level names are known, rewrites the noted
// references to those names. Noted names live in heap nodes or in vector
// buffers that no longer change, so their addresses stay valid; the
// declarations' own names are read from the final list instead.
class Renamer {
 public:
  explicit Renamer(std::string_view module) : module_(module) {}

  void walk(Decl& d) {
    if (auto* f = d.get<FnDecl>()) {
      bind_free(f->name);
      function(f->params, &f->rets, f->body);
    } else {
      children(d);
    }
  }

  void finish(std::vector<Decl>& decls) {
    if (module_.empty()) return;
    for (auto& d : decls) {
      Name* own = nullptr;
      if (auto* f = d.get<FnDecl>()) own = &f->name;
      if (auto* s = d.get<StructDecl>()) own = &s->name;
      if (!own) continue;
      Spelling& sp = spelling(own->text);
      if (sp.qualified.empty()) {
        sp.qualified = qualified(module_, own->text);
        sp.qualified_sym = intern(sp.qualified);
        for (Name* r : sp.refs) qualify(*r, sp);
      }
      qualify(*own, sp);
    }
  }

 private:
  // What the module makes of one spelling: its symbol, how many local
  // scopes bind it right now, the references noted while it was unbound,
  // and its qualified form once it is known to be a top-level name. Each
  // spelling is interned once per file, which keeps the shared symbol table
  // off the hot path.
  struct Spelling {
    Sym sym = kNoSym;
    int bound = 0;
    std::vector<Name*> refs;
    std::string qualified;
    Sym qualified_sym = kNoSym;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  Spelling& spelling(std::string_view text) {
    auto it = spellings_.find(text);
    if (it == spellings_.end())
      it = spellings_.emplace(std::string(text), Spelling{intern(text), 0, {}, {}, kNoSym}).first;
    return it->second;
  }
  static void qualify(Name& n, const Spelling& sp) {
    n.text = sp.qualified;
    n.sym = sp.qualified_sym;
  }

  // Scopes are one stack of bound spellings and marks where each begins.
  size_t push() { return locals_.size(); }
  void pop(size_t mark) {
    for (size_t i = mark; i < locals_.size(); ++i) --locals_[i]->bound;
    locals_.resize(mark);
  }
  void bind(Name& n) {
    Spelling& sp = spelling(n.text);
    n.sym = sp.sym;
    if (module_.empty()) return;
    ++sp.bound;
    locals_.push_back(&sp);
  }
  // A name that is never qualified and binds nothing.
  void bind_free(Name& n) { n.sym = spelling(n.text).sym; }

  void ref(Name& n) {
    Spelling& sp = spelling(n.text);
    n.sym = sp.sym;
    if (!module_.empty() && sp.bound == 0) sp.refs.push_back(&n);
  }

  // Every child of a node, by what it is: the kinds that open scopes are
  // walked by hand, every other kind through the tree's own walk.
  template <class Node>
  void children(Node& n) {
    for_each_child(n, Overload{[this](Expr& e) { expr(e); }, [this](TypeExpr& t) { type(t); },
                               [this](Block& b) { block(b); },
                               [this](Name& n, NameRole role) { name(n, role); }});
  }

  void name(Name& n, NameRole role) {
    switch (role) {
      case NameRole::Ref:
        return ref(n);
      case NameRole::Bind:
        return bind(n);
      case NameRole::Declare:
      case NameRole::Label:
        return bind_free(n);
    }
  }

  void type(TypeExpr& t) { children(t); }

  // The signature's types are read outside the parameters' own scope.
  void function(std::vector<Param>& params, std::vector<TypeExpr>* rets, Block& body) {
    for (auto& p : params)
      if (p.ty) type(*p.ty);
    if (rets)
      for (auto& t : *rets) type(t);
    const size_t mark = push();
    for (auto& p : params) bind(p.name);
    block(body);
    pop(mark);
  }

  void block(Block& b) {
    const size_t mark = push();
    for (auto& s : b) stmt(s);
    pop(mark);
  }

  void stmt(Stmt& s) {
    using namespace node;
    if (auto* x = s.get<Define>()) {
      // The value first: in `x := x` the right-hand x is the outer one.
      expr(*x->value);
      for (auto& n : x->names) bind(n);
    } else if (auto* x = s.get<ForRange>()) {
      expr(*x->iter);
      const size_t mark = push();
      for (auto& n : x->names) bind(n);
      block(x->body);
      pop(mark);
    } else {
      children(s);
    }
  }

  void expr(Expr& e) {
    if (auto* x = e.get<node::Lambda>())
      return function(x->params, x->rets ? &*x->rets : nullptr, x->body);
    children(e);
  }

  std::string_view module_;
  std::unordered_map<std::string, Spelling, Hash, std::equal_to<>> spellings_;
  std::vector<Spelling*> locals_;
};

// The path as given, with any NUL byte written as \0 so the message stays
// one readable line. This and cycle_at build messages of loads that fail:
// cold, so their code stays out of the way of the loads that do not.
[[gnu::cold]] std::string shown(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// A file whose loading has begun and not finished: parsed, its renamer
// holding notes on its names, waiting for its file imports to load. It stays
// at one address, since the renamer points into it.
struct OpenFile {
  fs::path canon;
  bool is_module = false;
  std::string stem;
  Renamer renamer{std::string_view()};
  std::vector<Decl> decls;
  size_t next = 0;  // the first declaration not yet looked at for imports
};

// The import chain is walked with an explicit stack rather than native
// recursion, so a long chain of files costs heap, not stack; a set beside it
// makes the cycle check constant-time per file.
struct LoadState {
  std::vector<std::unique_ptr<OpenFile>> chain;
  std::unordered_set<std::string> in_chain;
  std::unordered_set<std::string> loaded;
  std::vector<Decl> out;
  std::shared_ptr<FileTable> files = std::make_shared<FileTable>();
  std::vector<fs::path>* read = nullptr;
  const SourceOverlay* overlay = nullptr;
};

// What names a source file that has no canonical path: out of line, as a
// file that exists on disk never needs it.
[[gnu::noinline]] fs::path absolute_source(const fs::path& given, const LoadState& st,
                                           std::error_code& ec, fs::path canon) {
  std::error_code other_ec;
  const fs::path absolute = fs::absolute(given, other_ec).lexically_normal();
  if (other_ec) return canon;
  const bool in_overlay = st.overlay != nullptr && st.overlay->count(absolute.string());
  if (in_overlay || fs::exists(given, other_ec)) ec.clear();
  return absolute;
}

// The canonical path of `given`. A file that exists only in the overlay
// (an editor's unsaved new buffer), and one that exists but resolves to no
// path of its own (a pipe reached through /dev/stdin or /dev/fd/N, as a
// here-document is), are named by their absolute path.
fs::path canonical_source(const fs::path& given, const LoadState& st, std::error_code& ec) {
  fs::path canon = fs::canonical(given, ec);
  if (!ec) return canon;
  return absolute_source(given, st, ec, std::move(canon));
}

// Out of line: only the language server has an overlay.
[[gnu::noinline]] bool read_overlay(const fs::path& canon, const SourceOverlay& overlay,
                                    std::string& text) {
  auto it = overlay.find(canon.string());
  if (it == overlay.end()) return false;
  text = it->second;
  return true;
}

// The overlay's text when it has the file, else the file's.
std::optional<std::string> read_source(const fs::path& canon, const LoadState& st,
                                       std::string& text) {
  if (st.overlay != nullptr && read_overlay(canon, *st.overlay, text)) return std::nullopt;
  return read_source_file(canon.string(), text);
}

[[gnu::cold]] Diag cycle_at(const LoadState& st, const fs::path& canon) {
  std::string cycle;
  for (const auto& f : st.chain) cycle += f->canon.string() + " -> ";
  return Diag::bare("import cycle: " + cycle + canon.string());
}

// Reads and parses one file and puts it on the chain; a file loaded before
// is skipped.
std::optional<Diag> open_file(const fs::path& given, bool is_module, LoadState& st) {
  if (given.native().find('\0') != std::string::npos)
    return Diag::bare(cannot_read(shown(given), "path contains a nul byte"));
  std::error_code ec;
  const fs::path canon = canonical_source(given, st, ec);
  if (ec) return Diag::bare(cannot_read(given, system_error_text(ec)));
  if (st.in_chain.count(canon.string())) return cycle_at(st, canon);
  if (st.loaded.count(canon.string())) return std::nullopt;

  std::string text;
  if (auto why = read_source(canon, st, text))
    return Diag::bare(cannot_read(given, *why));
  if (st.read) st.read->push_back(canon);

  auto f = std::make_unique<OpenFile>();
  f->canon = canon;
  f->is_module = is_module;
  f->stem = utf8::sanitize(canon.stem().string());
  f->renamer = Renamer(is_module ? std::string_view(f->stem) : std::string_view());
  auto parsed = parse(text, [&](Decl& d) { f->renamer.walk(d); });
  if (auto* d = std::get_if<Diag>(&parsed)) {
    d->file = utf8::sanitize(canon.filename().string());
    return std::move(*d);
  }
  const FileRef file(st.files->emplace_back(utf8::sanitize(canon.filename().string())));
  f->decls = std::move(std::get<Program>(parsed).decls);
  for (auto& d : f->decls) std::visit([&](auto& x) { x.file = file; }, d.node);
  st.in_chain.insert(canon.string());
  st.chain.push_back(std::move(f));
  return std::nullopt;
}

// The next file import of the chain's last file, or null once all of them
// have been loaded.
const ImportDecl* next_import(OpenFile& f) {
  while (f.next < f.decls.size()) {
    auto* imp = f.decls[f.next++].get<ImportDecl>();
    if (imp && is_file_import(*imp)) return imp;
  }
  return nullptr;
}

// The chain's last file has all its imports loaded: rename it and append
// its declarations.
std::optional<Diag> close_file(LoadState& st) {
  std::unique_ptr<OpenFile> f = std::move(st.chain.back());
  st.chain.pop_back();
  st.in_chain.erase(f->canon.string());
  st.loaded.insert(f->canon.string());

  if (f->is_module && f->stem.empty()) return Diag::bare("bad module path: " + f->canon.string());
  f->renamer.finish(f->decls);
  for (auto& d : f->decls) {
    auto* imp = d.get<ImportDecl>();
    if (!imp || !is_file_import(*imp)) continue;
    // Importers know a module by its bare name, wherever its file lives.
    const std::string mod = fs::path(imp->path).stem().string();
    if (!mod.empty()) imp->path = utf8::sanitize(mod);
  }
  for (auto& d : f->decls) st.out.push_back(std::move(d));
  return std::nullopt;
}

}  // namespace

std::variant<Program, Diag> load(const fs::path& entry, std::vector<fs::path>* read,
                                 const SourceOverlay* overlay) {
  LoadState st;
  st.read = read;
  st.overlay = overlay;
  if (auto err = open_file(entry, false, st)) return std::move(*err);
  while (!st.chain.empty()) {
    OpenFile& f = *st.chain.back();
    if (const ImportDecl* imp = next_import(f)) {
      if (auto err = open_file(f.canon.parent_path() / imp->path, true, st)) return std::move(*err);
    } else if (auto err = close_file(st)) {
      return std::move(*err);
    }
  }
  return Program{std::move(st.out), std::move(st.files)};
}

std::variant<Program, Diag> parse_entry(std::string_view text) {
  Renamer renamer{std::string_view()};
  return parse(text, [&](Decl& d) { renamer.walk(d); });
}

}  // namespace kelvo
