// The whole-program passes, scopes and name binding, type expressions and
// the export rule.
//
// The passes run over the merged declarations in a fixed order so that
// every name a body may use is known before any body is checked: imports,
// struct names, struct fields, recursive structs, function signatures,
// file modules, the entry function, then the bodies.
#include "check/checker.h"

#include <algorithm>

#include "base/symbols.h"
#include "check/sigs.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

bool is_exported_name(std::string_view name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

}  // namespace

std::vector<Diag> check_with(Program& program, CheckOptions options) {
  return Checker(options).run(program);
}

std::vector<Diag> Checker::run(Program& program) {
  auto& decls = program.decls;
  pass_imports(decls);
  pass_structs(decls);
  pass_signatures(decls);
  pass_file_modules(decls);
  pass_main(decls);
  for (auto& d : decls)
    if (auto* f = d.get<FnDecl>()) check_body(*f);
  if (options_.record) note_tables();
  return std::move(diags_);
}

// ---- passes ----

void Checker::pass_imports(const std::vector<Decl>& decls) {
  for (const auto& d : decls) {
    const auto* imp = d.get<ImportDecl>();
    if (!imp) continue;
    set_file(imp->file);
    if (imp->py) {
      const std::string bound = imp->path.substr(0, imp->path.find('.'));
      imports_[intern(bound)] = Import{Import::PyModule, bound};
    } else if (is_std_module(imp->path)) {
      import_std(imp->path);
    }
  }
}

// A standard module and the structs it brings; out of line for the same
// reason as check_structs.
void Checker::import_std(const std::string& path) {
  imports_[intern(path)] = Import{Import::StdModule, path};
  for (auto& [name, fields] : std_structs(path)) {
    Fields& f = structs_[std::string(name)];
    f.list.clear();
    for (auto& [fname, ft] : fields) f.list.emplace_back(std::string(fname), ft);
  }
}

void Checker::pass_structs(const std::vector<Decl>& decls) {
  if (std::any_of(decls.begin(), decls.end(), [](const Decl& d) { return d.get<StructDecl>(); }))
    check_structs(decls);
}

// Out of line: many programs declare no struct, and their checking then
// runs through none of this code.
void Checker::check_structs(const std::vector<Decl>& decls) {
  for (const auto& d : decls)
    if (const auto* s = d.get<StructDecl>()) {
      set_file(s->file);
      if (structs_.count(s->name.text))
        diag(s->span, "duplicate struct: " + s->name.text);
      else
        structs_[s->name.text] = Fields{};
    }
  for (const auto& d : decls)
    if (const auto* s = d.get<StructDecl>()) {
      set_file(s->file);
      Fields fields;
      for (const auto& [name, ty] : s->fields)
        fields.list.emplace_back(name.text, resolve(ty, s->span));
      structs_[s->name.text] = std::move(fields);
    }
  for (const auto& d : decls) {
    const auto* s = d.get<StructDecl>();
    if (!s) continue;
    set_file(s->file);
    for (const auto& [name, ty] : structs_[s->name.text].list) {
      if (!ty.is(Kind::Struct)) continue;
      std::vector<std::string> seen;
      if (ty.name() == s->name.text || recursive_through(s->name.text, ty.name(), seen)) {
        diag(s->span, "recursive struct " + s->name.text + ": use an option (" + name + ": " +
                          ty.name() + "?)");
        break;
      }
    }
  }
}

// Whether `target` is reachable by value from the struct `from`: through
// fields whose type is directly a struct.
bool Checker::recursive_through(const std::string& target, const std::string& from,
                                std::vector<std::string>& seen) const {
  if (std::find(seen.begin(), seen.end(), from) != seen.end()) return false;
  seen.push_back(from);
  const Fields* fields = struct_fields(from);
  if (!fields) return false;
  for (const auto& [name, ty] : fields->list) {
    if (!ty.is(Kind::Struct)) continue;
    if (ty.name() == target || recursive_through(target, ty.name(), seen)) return true;
  }
  return false;
}

void Checker::pass_signatures(const std::vector<Decl>& decls) {
  for (const auto& d : decls) {
    const auto* f = d.get<FnDecl>();
    if (!f) continue;
    set_file(f->file);
    FnSig sig;
    for (const auto& p : f->params) {
      if (p.ty) {
        sig.params.push_back(resolve(*p.ty, f->span));
      } else {
        diag(f->span, "parameter " + p.name.text + " needs a type");
        sig.params.push_back(Type());
      }
    }
    for (const auto& r : f->rets) sig.results.push_back(resolve(r, f->span));
    sig.type = Type::fn(sig.params, sig.results);
    const Sym name = name_sym(f->name);
    if (functions_.count(name)) diag(f->span, "duplicate function: " + f->name.text);
    functions_[name] = std::move(sig);
  }
}

void Checker::pass_file_modules(const std::vector<Decl>& decls) {
  std::vector<std::string_view> prefixes;
  for (const auto& d : decls) {
    const std::string* name = nullptr;
    if (const auto* f = d.get<FnDecl>()) name = &f->name.text;
    if (const auto* s = d.get<StructDecl>()) name = &s->name.text;
    if (!name) continue;
    const size_t dot = name->rfind('.');
    if (dot != std::string::npos) prefixes.push_back(std::string_view(*name).substr(0, dot));
  }
  std::sort(prefixes.begin(), prefixes.end());
  for (const auto& d : decls) {
    const auto* imp = d.get<ImportDecl>();
    if (imp) set_file(imp->file);
    if (!imp || imp->py || is_std_module(imp->path)) continue;
    if (std::binary_search(prefixes.begin(), prefixes.end(), std::string_view(imp->path)))
      imports_[intern(imp->path)] = Import{Import::FileModule, imp->path};
    else
      diag(imp->span, "unknown module: " + imp->path);
  }
}

void Checker::pass_main(const std::vector<Decl>& decls) {
  // The rules about main report at the start of the entry file, which the
  // loader puts last.
  file_ = nullptr;
  if (!decls.empty()) set_file(decls.back().file());
  const Span start{1, 1};
  const FnSig* main = function(intern("main"));
  if (main) {
    const bool ok =
        main->params.empty() &&
        (main->results.empty() || (main->results.size() == 1 && main->results[0] == err_opt()));
    if (!ok) diag(start, "fn main takes no parameters and returns nothing or (error?)");
  } else if (options_.require_main) {
    diag(start, "missing fn main");
  }
}

void Checker::check_body(FnDecl& f) {
  set_file(f.file);
  const FnSig& sig = functions_[name_sym(f.name)];
  results_ = sig.results;
  loop_depth_ = 0;
  current_fn_ = &f;
  assigned_.reset();
  lambda_base_ = 0;
  push_scope();
  for (size_t i = 0; i < f.params.size(); ++i)
    declare(f.params[i].name, i < sig.params.size() ? sig.params[i] : Type(), f.span);
  push_scope();
  const bool terminates = check_stmts(f.body);
  pop_scope();
  pop_scope();
  if (!terminates && !results_.empty()) diag(f.span, "missing return in " + f.name.text);
  current_fn_ = nullptr;
}

// ---- diagnostics and scopes ----

void Checker::diag(Span at, std::string message) {
  diags_.push_back(
      Diag{std::move(message), file_ ? std::optional<std::string>(*file_) : std::nullopt, at});
}

void Checker::pop_scope() {
  const size_t mark = scope_marks_.back();
  scope_marks_.pop_back();
  for (size_t i = mark; i < bindings_.size(); ++i)
    if (bindings_[i].narrowed && bindings_[i].name != kNoSym) --narrowed_count_;
  bindings_.resize(mark);
}

void Checker::declare(const Name& name, Type t, Span at) {
  if (name.text == "_") return;
  if (scope_marks_.empty()) push_scope();
  const Sym s = name_sym(name);
  for (size_t i = bindings_.size(); i-- > scope_marks_.back();)
    if (bindings_[i].name == s && !bindings_[i].narrowed) {
      diag(at, "already declared: " + name.text);
      break;
    }
  bindings_.push_back(Binding{s, t, false, note_local(name, t, at)});
}

const Checker::Binding* Checker::lookup(Sym name) const {
  for (size_t i = bindings_.size(); i-- > 0;) {
    const Binding& b = bindings_[i];
    if (b.name != name) continue;
    if (b.narrowed && i < lambda_base_ && assigned_ &&
        std::binary_search(assigned_->anywhere.begin(), assigned_->anywhere.end(), name))
      continue;
    return &b;
  }
  return nullptr;
}

const Checker::Binding* Checker::lookup_declared(Sym name) const {
  for (size_t i = bindings_.size(); i-- > 0;)
    if (bindings_[i].name == name && !bindings_[i].narrowed) return &bindings_[i];
  return nullptr;
}

void Checker::refine(Sym name, Type t) {
  if (!narrowable(name)) return;
  if (scope_marks_.empty()) push_scope();
  const Binding* declared = recording_ ? lookup_declared(name) : nullptr;
  bindings_.push_back(Binding{name, t, true, declared ? declared->local : CheckRecord::kNoLocal});
  ++narrowed_count_;
}

void Checker::invalidate(Sym name) {
  if (narrowed_count_ == 0) return;
  for (auto& b : bindings_)
    if (b.narrowed && b.name == name) {
      b.name = kNoSym;
      --narrowed_count_;
    }
}

// ---- names and types ----

Type Checker::resolve(const TypeExpr& t, Span at) {
  switch (t.kind) {
    case TypeKind::Named: {
      const std::string& n = t.name.text;
      if (n == "int") return Type::of(Kind::Int);
      if (n == "float") return Type::of(Kind::Float);
      if (n == "bool") return Type::of(Kind::Bool);
      if (n == "str") return Type::of(Kind::Str);
      if (n == "error") return Type::of(Kind::Error);
      if (n == "py") return Type::of(Kind::Py);
      if (structs_.count(n)) return Type::strukt(n);
      diag(at, "unknown type: " + n);
      return Type();
    }
    case TypeKind::List:
      return Type::list(resolve(*t.elem, at));
    case TypeKind::Map: {
      const Type key = map_key(*t.elem, at);
      return Type::map(key, resolve(*t.value, at));
    }
    case TypeKind::Option:
      return Type::opt(resolve(*t.elem, at));
    case TypeKind::Fn: {
      std::vector<Type> ps, rs;
      for (const auto& p : t.params) ps.push_back(resolve(p, at));
      for (const auto& r : t.results) rs.push_back(resolve(r, at));
      return Type::fn(ps, rs);
    }
  }
  return Type();
}

Type Checker::map_key(const TypeExpr& t, Span at) {
  const Type key = resolve(t, at);
  if (!key.is(Kind::Int) && !key.is(Kind::Str) && !key.is(Kind::Bool) && !key.is(Kind::Unknown))
    diag(at, "map key type must be int, str, or bool, got " + to_string(key));
  return key;
}

bool Checker::trusts(std::string_view module) const {
  if (!file_) return false;
  const std::string m(module);
  return *file_ == m + ".kel" || *file_ == m + "_test.kel";
}

bool Checker::is_exported(std::string_view name) { return is_exported_name(name); }

Sym name_sym(const Name& n) { return n.sym != kNoSym ? n.sym : intern(n.text); }

const Checker::Fields* Checker::struct_fields(const std::string& name) const {
  auto it = structs_.find(name);
  return it == structs_.end() ? nullptr : &it->second;
}

const Checker::FnSig* Checker::function(Sym name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}

const Checker::Import* Checker::import_of(Sym name) const {
  auto it = imports_.find(name);
  return it == imports_.end() ? nullptr : &it->second;
}

}  // namespace kelvo
