// The module loader: entry file to one merged Program.
//
// Files are loaded depth-first along their imports, each once, and their
// declarations appended in post-order, so every module precedes its first
// importer and the entry file comes last. Each imported file's top-level
// names, and every reference to them inside that file, are rewritten to
// "module.Name"; after that the program is one flat namespace and every
// name in it is interned.
#include "loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "oserror.h"
#include "parser.h"
#include "symbols.h"
#include "utf8.h"

namespace kelvo {

namespace fs = std::filesystem;

std::string qualified(std::string_view module, std::string_view name) {
  std::string out(module);
  out += '.';
  out += name;
  return out;
}

namespace {

std::string cannot_read(const fs::path& given, const std::string& why) {
  return "cannot read import " + given.string() + ": " + why;
}

// Reads the whole file into `text`; on failure returns the reason.
std::optional<std::string> read_file(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

bool is_file_import(const ImportDecl& imp) {
  return !imp.py && imp.path.size() >= 4 && imp.path.ends_with(".kel");
}

// Qualifies one module's names (when it has a module name) and interns every
// name of its declarations. A reference is qualified when it names one of
// the module's functions or structs and no enclosing local scope binds it;
// binding names, fields, members and argument names are never qualified.
class Renamer {
 public:
  Renamer(std::string_view module, const std::vector<Decl>& decls) : module_(module) {
    if (module_.empty()) return;
    for (const auto& d : decls) {
      if (auto* f = d.get<FnDecl>()) mark_top(f->name.text);
      if (auto* s = d.get<StructDecl>()) mark_top(s->name.text);
    }
  }

  void decl(Decl& d) {
    if (auto* f = d.get<FnDecl>()) {
      ref(f->name);
      // The signature's types are read outside the parameters' own scope.
      for (auto& p : f->params)
        if (p.ty) type(*p.ty);
      for (auto& t : f->rets) type(t);
      const size_t mark = push();
      for (auto& p : f->params) bind(p.name);
      block(f->body);
      pop(mark);
    } else if (auto* s = d.get<StructDecl>()) {
      ref(s->name);
      for (auto& [n, t] : s->fields) {
        bind_free(n);
        type(t);
      }
    }
  }

 private:
  // What the module makes of one spelling: its symbol and, for a top-level
  // name, the qualified text and symbol. Each spelling is interned once per
  // file, which keeps the shared symbol table off the hot path.
  struct Spelling {
    Sym sym = kNoSym;
    bool top = false;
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
      it = spellings_.emplace(std::string(text), Spelling{intern(text)}).first;
    return it->second;
  }
  void mark_top(std::string_view text) {
    Spelling& s = spelling(text);
    s.top = true;
    s.qualified = qualified(module_, text);
    s.qualified_sym = intern(s.qualified);
  }

  // Scopes are one stack of names and marks where each scope begins.
  size_t push() { return locals_.size(); }
  void pop(size_t mark) { locals_.resize(mark); }
  void bind(Name& n) {
    bind_free(n);
    if (!module_.empty()) locals_.push_back(n.text);
  }
  // A name that is never qualified and binds nothing.
  void bind_free(Name& n) { n.sym = spelling(n.text).sym; }

  void ref(Name& n) {
    const Spelling& s = spelling(n.text);
    if (s.top && !shadowed(n.text)) {
      n.text = s.qualified;
      n.sym = s.qualified_sym;
    } else {
      n.sym = s.sym;
    }
  }
  bool shadowed(std::string_view name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
      if (*it == name) return true;
    return false;
  }

  void type(TypeExpr& t) {
    switch (t.kind) {
      case TypeKind::Named:
        ref(t.name);
        break;
      case TypeKind::List:
      case TypeKind::Option:
        type(*t.elem);
        break;
      case TypeKind::Map:
        type(*t.elem);
        type(*t.value);
        break;
      case TypeKind::Fn:
        for (auto& p : t.params) type(p);
        for (auto& r : t.results) type(r);
        break;
    }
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
    } else if (auto* x = s.get<Assign>()) {
      expr(*x->target);
      expr(*x->value);
    } else if (auto* x = s.get<ExprStmt>()) {
      expr(*x->expr);
    } else if (auto* x = s.get<Return>()) {
      for (auto& v : x->values) expr(*v);
    } else if (auto* x = s.get<If>()) {
      expr(*x->cond);
      block(x->then);
      for (auto& [c, b] : x->elifs) {
        expr(*c);
        block(b);
      }
      if (x->els) block(*x->els);
    } else if (auto* x = s.get<ForRange>()) {
      expr(*x->iter);
      const size_t mark = push();
      for (auto& n : x->names) bind(n);
      block(x->body);
      pop(mark);
    } else if (auto* x = s.get<For>()) {
      if (x->cond) expr(*x->cond);
      block(x->body);
    } else if (auto* x = s.get<With>()) {
      expr(*x->expr);
      block(x->body);
    }
  }

  void args(std::vector<ExprPtr>& pos, std::vector<NamedArg>& named) {
    for (auto& a : pos) expr(*a);
    for (auto& [n, v] : named) {
      bind_free(n);
      expr(*v);
    }
  }

  void expr(Expr& e) {
    using namespace node;
    switch (e.kind()) {
      case ExprKind::Int:
      case ExprKind::Float:
      case ExprKind::Str:
      case ExprKind::Bool:
      case ExprKind::None:
        return;
      case ExprKind::Ident:
        return ref(e.as<Ident>().name);
      case ExprKind::List:
        for (auto& i : e.as<List>().items) expr(*i);
        return;
      case ExprKind::TypedList: {
        auto& x = e.as<TypedList>();
        type(x.elem);
        for (auto& i : x.items) expr(*i);
        return;
      }
      case ExprKind::MapLit: {
        auto& x = e.as<MapLit>();
        type(x.key);
        type(x.value);
        for (auto& [k, v] : x.entries) {
          expr(*k);
          expr(*v);
        }
        return;
      }
      case ExprKind::StructLit: {
        auto& x = e.as<StructLit>();
        ref(x.name);
        for (auto& [n, v] : x.fields) {
          bind_free(n);
          expr(*v);
        }
        return;
      }
      case ExprKind::Unary:
        return expr(*e.as<Unary>().operand);
      case ExprKind::Binary:
        expr(*e.as<Binary>().left);
        expr(*e.as<Binary>().right);
        return;
      case ExprKind::Call: {
        auto& x = e.as<Call>();
        expr(*x.callee);
        return args(x.args, x.named);
      }
      case ExprKind::MethodCall: {
        auto& x = e.as<MethodCall>();
        expr(*x.recv);
        bind_free(x.method);
        return args(x.args, x.named);
      }
      case ExprKind::Field:
        expr(*e.as<Field>().recv);
        return bind_free(e.as<Field>().name);
      case ExprKind::Index:
        expr(*e.as<Index>().base);
        expr(*e.as<Index>().index);
        return;
      case ExprKind::Slice: {
        auto& x = e.as<Slice>();
        expr(*x.base);
        expr(*x.lo);
        expr(*x.hi);
        return;
      }
      case ExprKind::Lambda: {
        auto& x = e.as<Lambda>();
        for (auto& p : x.params)
          if (p.ty) type(*p.ty);
        if (x.rets)
          for (auto& t : *x.rets) type(t);
        const size_t mark = push();
        for (auto& p : x.params) bind(p.name);
        block(x.body);
        pop(mark);
        return;
      }
      case ExprKind::Check:
        return expr(*e.as<Check>().operand);
      case ExprKind::Convert:
        type(e.as<Convert>().target);
        return expr(*e.as<Convert>().arg);
    }
  }

  std::string_view module_;
  std::unordered_map<std::string, Spelling, Hash, std::equal_to<>> spellings_;
  std::vector<std::string_view> locals_;
};

struct LoadState {
  std::vector<fs::path> chain;  // files whose loading has begun and not finished
  std::unordered_set<std::string> loaded;
  std::vector<Decl> out;
};

std::optional<Diag> load_file(const fs::path& given, bool is_module, LoadState& st) {
  std::error_code ec;
  const fs::path canon = fs::canonical(given, ec);
  if (ec) return Diag::bare(cannot_read(given, system_error_text(ec)));

  for (const auto& p : st.chain) {
    if (p != canon) continue;
    std::string cycle;
    for (const auto& q : st.chain) cycle += q.string() + " -> ";
    return Diag::bare("import cycle: " + cycle + canon.string());
  }
  if (st.loaded.count(canon.string())) return std::nullopt;

  std::string text;
  if (auto why = read_file(canon, text)) return Diag::bare(cannot_read(given, *why));
  if (!utf8::valid(text))
    return Diag::bare(cannot_read(given, "stream did not contain valid UTF-8"));

  const std::string file = utf8::sanitize(canon.filename().string());
  auto parsed = parse(text);
  if (auto* d = std::get_if<Diag>(&parsed)) {
    d->file = file;
    return std::move(*d);
  }
  auto& decls = std::get<Program>(parsed).decls;
  for (auto& d : decls) std::visit([&](auto& x) { x.file = file; }, d.node);

  st.chain.push_back(canon);
  const fs::path dir = canon.parent_path();
  for (const auto& d : decls) {
    auto* imp = d.get<ImportDecl>();
    if (!imp || !is_file_import(*imp)) continue;
    if (auto err = load_file(dir / imp->path, true, st)) return err;
  }
  st.chain.pop_back();
  st.loaded.insert(canon.string());

  std::string module;
  if (is_module) {
    module = utf8::sanitize(canon.stem().string());
    if (module.empty()) return Diag::bare("bad module path: " + canon.string());
  }
  Renamer renamer(module, decls);
  for (auto& d : decls) {
    renamer.decl(d);
    auto* imp = d.get<ImportDecl>();
    if (!imp || !is_file_import(*imp)) continue;
    // Importers know a module by its bare name, wherever its file lives.
    const std::string stem = fs::path(imp->path).stem().string();
    if (!stem.empty()) imp->path = utf8::sanitize(stem);
  }
  for (auto& d : decls) st.out.push_back(std::move(d));
  return std::nullopt;
}

}  // namespace

std::variant<Program, Diag> load(const fs::path& entry) {
  LoadState st;
  if (auto err = load_file(entry, false, st)) return std::move(*err);
  return Program{std::move(st.out)};
}

}  // namespace kelvo
