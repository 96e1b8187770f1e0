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

// Runs the passes of a check and keeps the tables they fill: imports, structs, functions and the
// stack of bindings. run takes a whole program and returns its diagnostics, while enter and top
// add to a session and drop theirs. All bindings lie in one vector, where each links to the
// previous one of the same name; newest_ holds the head of each chain, lookup follows it and
// pop_scope unwinds it. A narrowed type is one more binding on that stack, which invalidate marks
// dead instead of removing. A name is exported when it starts with A to Z.
bool is_exported_name(std::string_view name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

}  // namespace

// Each call makes a new checker, so no declaration or diagnostic of one program reaches the next.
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
  check_bodies(decls);
  if (options_.record) note_tables();
  // Set even when there are diagnostics, because code after an error is still visited and its
  // names are bound.
  program.bound = true;
  return std::move(diags_);
}

// Adds one entry to the tables that earlier entries filled, and asks for no main. Only the listed
// bodies are checked, so a function from an earlier entry is bound again against the new tables
// only if the caller lists it.
void Checker::enter(Program& entry, const std::vector<FnDecl*>& bodies) {
  pass_imports(entry.decls);
  pass_structs(entry.decls);
  pass_signatures(entry.decls);
  pass_file_modules(entry.decls);
  for (FnDecl* f : bodies) check_body(*f);
  diags_.clear();
}

// The session's top level is one frame and one scope that stay open from
// entry to entry; they are set aside while anything else is bound.
uint32_t Checker::top(FnDecl& entry) {
  // These five swaps bring in the session's state, and the same five at the end put it away again.
  // Both groups must name the same members, or bindings of the session would mix with those of
  // other code.
  std::swap(bindings_, top_.bindings);
  std::swap(newest_, top_.newest);
  std::swap(scope_marks_, top_.scope_marks);
  std::swap(frames_, top_.frames);
  std::swap(narrowed_count_, top_.narrowed_count);
  // True for the first entry only. What is opened here is not closed at the end, which is how a
  // variable of one entry is still found by the next.
  if (frames_.empty()) {
    open_frame(nullptr).top = true;
    open_slots();
    push_scope();
  }
  set_file(entry.file);
  results_.clear();
  loop_depth_ = 0;
  current_fn_ = &entry;
  assigned_.reset();
  lambda_base_ = 0;
  check_stmts(entry.body);
  current_fn_ = nullptr;
  // Must be read before the swaps below, after which frames_ no longer holds the session's frame.
  const uint32_t size = frames_.front().size;
  std::swap(bindings_, top_.bindings);
  std::swap(newest_, top_.newest);
  std::swap(scope_marks_, top_.scope_marks);
  std::swap(frames_, top_.frames);
  std::swap(narrowed_count_, top_.narrowed_count);
  diags_.clear();
  return size;
}

// Narrowed bindings are skipped because they repeat a variable that has a declaration of its own.
// A name declared twice at the top level is listed twice.
std::vector<std::string> Checker::top_names() const {
  std::vector<std::string> out;
  for (const Binding& b : top_.bindings)
    if (!b.narrowed) out.push_back(sym_text(b.name));
  return out;
}

// ---- passes ----

void Checker::pass_imports(std::vector<Decl>& decls) {
  for (auto& d : decls) {
    auto* imp = d.get<ImportDecl>();
    if (!imp) continue;
    set_file(imp->file);
    number_py(*imp);
    // A path that is neither Python nor standard is left alone here: pass_file_modules handles it,
    // since that needs the names of all declarations.
    if (imp->py) {
      // A dotted Python path binds its first part, so os.path binds os. Without a dot find gives
      // npos, and substr then keeps the whole path.
      const std::string bound = imp->path.substr(0, imp->path.find('.'));
      imports_[intern(bound)] = Import{Import::PyModule, bound, imp->binding};
    } else if (is_std_module(imp->path)) {
      import_std(imp->path);
    }
  }
}

// A standard module and the structs it brings; out of line for the same
// reason as check_structs.
void Checker::import_std(const std::string& path) {
  imports_[intern(path)] = Import{Import::StdModule, path, 0};
  for (auto& [name, fields] : std_structs(path)) {
    Fields& f = structs_[std::string(name)];
    // The same module may be imported by several files; without this its fields would be added
    // again each time.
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
  // Every name is entered with no fields first, so that the next loop can resolve a field whose
  // struct is declared further down.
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
      // After a duplicate the fields of the last declaration are the ones kept.
      structs_[s->name.text] = std::move(fields);
    }
  // This needs the complete field lists of all structs, so it cannot be joined with the loop
  // above.
  for (const auto& d : decls) {
    const auto* s = d.get<StructDecl>();
    if (!s) continue;
    set_file(s->file);
    for (const auto& [name, ty] : structs_[s->name.text].list) {
      // Lists, maps and options are kinds of their own and end the search here, which is why the
      // message can suggest an option.
      if (!ty.is(Kind::Struct)) continue;
      std::vector<std::string> seen;
      // With A holding a field of type B and B one of type A, the check of A goes to B, finds A
      // among its fields and reports A. B is reported in its own turn.
      if (ty.name() == s->name.text || recursive_through(s->name.text, ty.name(), seen)) {
        diag(s->span, "recursive struct " + s->name.text + ": use an option (" + name + ": " +
                          ty.name() + "?)");
        // One report for a struct is enough, even if several of its fields lead back to it.
        break;
      }
    }
  }
}

// Whether `target` is reachable by value from the struct `from`: through
// fields whose type is directly a struct.
bool Checker::recursive_through(const std::string& target, const std::string& from,
                                std::vector<std::string>& seen) const {
  // Stops the walk in a cycle that does not contain the target, such as two other structs that
  // hold each other; without it the recursion would not end.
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
      // A parameter without a type is reported and kept as unknown, so that the count and
      // positions still match the declaration.
      if (p.ty) {
        sig.params.push_back(resolve(*p.ty, f->span));
      } else {
        diag(f->span, "parameter " + p.name.text + " needs a type");
        sig.params.push_back(Type());
      }
    }
    for (const auto& r : f->rets) sig.results.push_back(resolve(r, f->span));
    sig.type = Type::fn(sig.params, sig.results);
    sig.decl = f;
    const Sym name = name_sym(f->name);
    // The newer signature replaces the older one after the report. In a session, where enter drops
    // the reports, this is how a function is redefined.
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
    // A module is known by the declarations that carry its prefix. The last dot is the one that
    // splits, so a.b.Load gives the prefix a.b.
    const size_t dot = name->rfind('.');
    // The prefixes are views into the names held by the declarations, so those names must not
    // change while the list is in use.
    if (dot != std::string::npos) prefixes.push_back(std::string_view(*name).substr(0, dot));
  }
  // The binary search below needs this order; repeated prefixes do no harm to it.
  std::sort(prefixes.begin(), prefixes.end());
  for (const auto& d : decls) {
    const auto* imp = d.get<ImportDecl>();
    if (imp) set_file(imp->file);
    if (!imp || imp->py || is_std_module(imp->path)) continue;
    const bool file =
        std::binary_search(prefixes.begin(), prefixes.end(), std::string_view(imp->path));
    if (!file) diag(imp->span, "unknown module: " + imp->path);
    // An unknown module gets an entry as well, so the name is still found as an import after the
    // report.
    imports_[intern(imp->path)] = Import{file ? Import::FileModule : Import::Unknown, imp->path, 0};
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
    // A main that is present is held to this even when the options do not require one.
    const bool ok =
        main->params.empty() &&
        (main->results.empty() || (main->results.size() == 1 && main->results[0] == err_opt()));
    if (!ok) diag(start, "fn main takes no parameters and returns nothing or (error?)");
  } else if (options_.require_main) {
    diag(start, "missing fn main");
  }
}

void Checker::check_bodies(std::vector<Decl>& decls) {
  for (auto& d : decls)
    if (auto* f = d.get<FnDecl>()) check_body(*f);
}

// A function's parameters and body share one slot scope, and the frame
// holds them all.
void Checker::check_body(FnDecl& f) {
  set_file(f.file);
  // pass_signatures must have run: for a function it has not entered, this lookup would create an
  // empty signature.
  const FnSig& sig = functions_[name_sym(f.name)];
  results_ = sig.results;
  loop_depth_ = 0;
  current_fn_ = &f;
  assigned_.reset();
  lambda_base_ = 0;
  open_frame(nullptr);
  const SlotMark slots = open_slots();
  push_scope();
  // When a function is declared twice the table holds the later signature, which may have fewer
  // parameters than this body. The parameters beyond it get the unknown type.
  for (size_t i = 0; i < f.params.size(); ++i)
    declare(f.params[i].name, i < sig.params.size() ? sig.params[i] : Type(), f.span);
  // The body has a name scope of its own, so a local may take the name of a parameter without
  // being reported as already declared.
  push_scope();
  const bool terminates = check_stmts(f.body);
  pop_scope();
  pop_scope();
  close_slots(slots, f.body);
  f.frame_size = close_frame();
  // A body that can run off its end is an error only if the function has results to return.
  if (!terminates && !results_.empty()) diag(f.span, "missing return in " + f.name.text);
  current_fn_ = nullptr;
}

// ---- diagnostics and scopes ----

void Checker::diag(Span at, std::string message) {
  if (quiet_) return;
  // Without a current file the diagnostic still goes out, with the place alone.
  diags_.push_back(
      Diag{std::move(message), file_ ? std::optional<std::string>(*file_) : std::nullopt, at});
}

// Checks what an error left unchecked, reporting nothing, so that a run
// which ignores the diagnostics still finds every name in it bound.
void Checker::quietly(Expr& e) {
  // A counter and not a flag, so that a nested call does not end the silence of the one around it.
  ++quiet_;
  check_expr(e, std::nullopt);
  --quiet_;
}

// check_args passes the number of parameters as the start, so arguments it has already typed are
// not visited twice. A start at or past the end does nothing.
void Checker::quietly(Args& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) quietly(*args[i]);
}

void Checker::pop_scope() {
  const size_t mark = scope_marks_.back();
  scope_marks_.pop_back();
  // Goes from newest to oldest, so that each name ends at its binding outside the scope. With x
  // bound at positions 3, 6 and 7 and a mark of 5, newest_ for x becomes 6 and then 3.
  for (size_t i = bindings_.size(); i-- > mark;) {
    const Binding& b = bindings_[i];
    // Dead narrowings were taken off the count when invalidate marked them, so only live ones are
    // counted down.
    if (b.narrowed && !b.dead) --narrowed_count_;
    newest_[b.name] = b.prev;
  }
  bindings_.resize(mark);
}

void Checker::push_binding(Binding b) {
  // The table is indexed by symbol and at least doubles when it grows, so rising symbols do not
  // resize it each time. New cells hold kNone, which ends a chain.
  if (newest_.size() <= b.name)
    newest_.resize(std::max<size_t>(b.name + 1, newest_.size() * 2), kNone);
  b.prev = newest_[b.name];
  // The size before the push is the position the new binding will have, so this must come first.
  newest_[b.name] = static_cast<uint32_t>(bindings_.size());
  bindings_.push_back(b);
}

void Checker::declare(Name& name, Type t, Span at) {
  // The name _ takes no slot and makes no binding, so it can be declared any number of times and
  // never looked up.
  if (name.text == "_") {
    name.slot = kNoSlot;
    name.captured = false;
    return;
  }
  if (scope_marks_.empty()) push_scope();
  const Sym s = name_sym(name);
  // Positions fall along the chain, so the walk can stop at the first one below the scope's mark.
  // Narrowings are passed over because they may belong to a variable of an outer scope, which this
  // one is allowed to hide.
  for (uint32_t i = newest(s); i != kNone && i >= scope_marks_.back(); i = bindings_[i].prev)
    if (!bindings_[i].narrowed) {
      diag(at, "already declared: " + name.text);
      break;
    }
  Binding b{s, t, false};
  b.local = note_local(name, t, at);
  // The stack stores a copy of the binding, so the slot has to be filled in before the push.
  give_slot(name, b);
  push_binding(b);
}

const Checker::Binding* Checker::lookup(Sym name) const {
  for (uint32_t i = newest(name); i != kNone; i = bindings_[i].prev) {
    const Binding& b = bindings_[i];
    if (b.dead) continue;
    // A narrowing made outside a function literal does not hold inside it if the variable is
    // assigned anywhere, since the literal may run after that assignment. The walk then goes on to
    // the declared type. The list of assigned names must be sorted for this search.
    if (b.narrowed && i < lambda_base_ && assigned_ &&
        std::binary_search(assigned_->anywhere.begin(), assigned_->anywhere.end(), name))
      continue;
    return &b;
  }
  return nullptr;
}

// Passes over narrowings, live or dead, to reach the type and slot the variable was declared with.
const Checker::Binding* Checker::lookup_declared(Sym name) const {
  for (uint32_t i = newest(name); i != kNone; i = bindings_[i].prev)
    if (!bindings_[i].narrowed) return &bindings_[i];
  return nullptr;
}

// A narrowing is a binding of the same variable with a narrower type.
void Checker::refine(Sym name, Type t) {
  if (!narrowable(name)) return;
  if (scope_marks_.empty()) push_scope();
  Binding b{name, t, true};
  // The slot and frame are copied from the declaration, so a use found through the narrowed
  // binding still reaches the same storage.
  if (const Binding* declared = lookup_declared(name)) {
    b.local = recording_ ? declared->local : CheckRecord::kNoLocal;
    b.slot = declared->slot;
    b.frame = declared->frame;
    b.slot_scope = declared->slot_scope;
  }
  push_binding(b);
  ++narrowed_count_;
}

void Checker::invalidate(Sym name) {
  // The count covers all names, so in the common case of no live narrowing an assignment costs no
  // walk.
  if (narrowed_count_ == 0) return;
  for (uint32_t i = newest(name); i != kNone; i = bindings_[i].prev) {
    Binding& b = bindings_[i];
    if (b.narrowed && !b.dead) {
      // Marked and not removed, because the links and scope marks depend on positions in the
      // vector. The walk covers every scope, so lookup falls back to the declared type.
      b.dead = true;
      --narrowed_count_;
    }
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
      // The built-in names are tested first, so a struct cannot replace one of them. Struct names
      // must already be in the table, which is why the struct pass comes before the signatures.
      if (structs_.count(n)) return Type::strukt(n);
      diag(at, "unknown type: " + n);
      return Type();
    }
    case TypeKind::List:
      return Type::list(resolve(*t.elem, at));
    case TypeKind::Map: {
      // Only the key has a restriction; the value may be of any type, another map included.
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
  // An unknown key was already reported by resolve, so it is let through.
  if (!key.is(Kind::Int) && !key.is(Kind::Str) && !key.is(Kind::Bool) && !key.is(Kind::Unknown))
    diag(at, "map key type must be int, str, or bool, got " + to_string(key));
  return key;
}

bool Checker::trusts(std::string_view module) const {
  // With no current file there is nothing to compare, so no module is trusted.
  if (!file_) return false;
  const std::string m(module);
  return *file_ == m + ".kel" || *file_ == m + "_test.kel";
}

bool Checker::is_exported(std::string_view name) { return is_exported_name(name); }

// Takes the symbol stored in the name when there is one and looks up the text otherwise. The
// result is not written back, as the name is const.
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
