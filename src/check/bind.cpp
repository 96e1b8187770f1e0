// Frames, slots and what names mean: the part of the checker's walk that
// the run time reads. The checker's scopes decide which binding a name
// finds; this file gives every variable a slot of its function's frame
// and turns what a name found into the record an identifier keeps.
//
// A function literal's frame is a frame of its own. A name it uses that is
// bound in an enclosing function becomes one of its captures: the literal
// finds the variable when it is made, in a slot of the enclosing frame or
// among the enclosing literal's own captures, and every binding name whose
// slot a literal captures from is marked, so its variable gets storage
// that can outlive the call.
#include <algorithm>

#include "base/symbols.h"
#include "check/checker.h"
#include "load/library.h"
#include "load/resolve.h"

namespace kelvo {

namespace {

NameRes res_of(NameKind k, uint32_t index) {
  NameRes r;
  r.kind = k;
  r.index = index;
  return r;
}

}  // namespace

Checker::Frame& Checker::open_frame(std::vector<Capture>* captures) {
  Frame& f = frames_.emplace_back();
  f.captures = captures;
  if (captures) captures->clear();
  return f;
}

// Marks the binding names whose slot a literal captures from, once the
// whole body is known: a slot is shared by the variables of sibling
// blocks, so all of them count as captured. Returns the frame's size.
uint32_t Checker::close_frame() {
  Frame& f = frames_.back();
  for (Name* n : f.names)
    if (n->slot < f.captured_slots.size() && f.captured_slots[n->slot]) n->captured = true;
  const uint32_t size = f.size;
  frames_.pop_back();
  return size;
}

Checker::SlotMark Checker::open_slots() {
  Frame& f = frames_.back();
  const SlotMark m{f.next, f.high, f.scope};
  f.high = f.next;
  f.scope = ++slot_scopes_;
  return m;
}

// Records on `b` the slots the scope used; they are free again for what
// follows.
void Checker::close_slots(const SlotMark& m, Block& b) {
  Frame& f = frames_.back();
  b.scope_lo = m.next;
  b.scope_hi = f.high;
  f.next = m.next;
  f.high = std::max(f.high, m.high);
  f.scope = m.scope;
}

// A variable's slot: a name bound again in the slot scope that bound it
// keeps its slot (the definition replaces the variable), any other gets a
// fresh one.
void Checker::give_slot(Name& name, Binding& b) {
  name.captured = false;
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  b.frame = static_cast<uint32_t>(frames_.size() - 1);
  b.slot_scope = f.scope;
  if (!f.top) f.names.push_back(&name);
  if (const Binding* same = lookup_declared(b.name); same && same->slot_scope == f.scope) {
    b.slot = same->slot;
  } else {
    b.slot = f.next++;
    f.high = std::max(f.high, f.next);
    f.size = std::max(f.size, f.next);
  }
  name.slot = b.slot;
}

// What a variable found in scope is to the function being checked: a slot
// of its own frame, or a capture.
NameRes Checker::variable(const Binding& b, Sym name) {
  if (frames_.empty()) return NameRes{};
  return captured_from(static_cast<uint32_t>(frames_.size() - 1), b, name);
}

NameRes Checker::captured_from(uint32_t depth, const Binding& b, Sym name) {
  if (b.frame == depth) return res_of(NameKind::Local, b.slot);
  Frame& f = frames_[depth];
  for (const auto& [n, i] : f.captured)
    if (n == name) return res_of(NameKind::Captured, i);
  const NameRes outer = captured_from(depth - 1, b, name);
  if (outer.kind == NameKind::Local) {
    std::vector<uint8_t>& slots = frames_[depth - 1].captured_slots;
    if (slots.size() <= outer.index) slots.resize(outer.index + 1);
    slots[outer.index] = 1;
  }
  const auto index = static_cast<uint32_t>(f.captures->size());
  f.captures->push_back(Capture{outer.kind == NameKind::Captured, outer.index});
  f.captured.emplace_back(name, index);
  return res_of(NameKind::Captured, index);
}

// What a name that no scope binds means: a function, an imported module
// or Python module, a builtin row, or nothing ("undefined" where it runs).
NameRes Checker::outside(Sym name) const {
  NameRes r;
  if (const FnSig* f = function(name); f && f->decl) {
    r.kind = NameKind::Function;
    r.fn = f->decl;
  } else if (auto it = imports_.find(name); it != imports_.end()) {
    const Import& imp = it->second;
    if (imp.kind == Import::PyModule) {
      r.kind = NameKind::PyModule;
      r.index = imp.binding;
    } else {
      r.kind = NameKind::Module;
      r.index = name;
      r.lib = imp.kind == Import::StdModule ? library(imp.module) : nullptr;
    }
  } else if (const LibMember* b = library("builtins")->find(sym_text(name))) {
    r.kind = NameKind::Builtin;
    r.member = b;
  }
  return r;
}

// The number of a Python module's binding. Numbers follow the names a run
// binds: a name a later import rebinds to a standard module, and so a
// Python import after that, gets a new one, and a Python module whose name
// a sibling file's module holds is still imported, under a number of its
// own.
void Checker::number_py(ImportDecl& imp) {
  if (imp.py) {
    // `import py "a.b"` binds `a`.
    const Sym first = intern(imp.path.substr(0, imp.path.find('.')));
    const bool file_module = plain_modules_.count(first) != 0;
    auto [it, fresh] = py_binding_.emplace(first, py_bindings_);
    if (fresh) ++py_bindings_;
    imp.binding = it->second;
    if (file_module) py_binding_.erase(it);
  } else {
    const Sym name = intern(imp.path);
    py_binding_.erase(name);
    if (library(imp.path))
      plain_modules_.erase(name);
    else
      plain_modules_.insert(name);
  }
}

// ---- whole programs ----

void resolve(Program& program, Resolver& resolver) {
  if (!program.bound) check_with(program, CheckOptions{.require_main = false, .lenient = true});
  bring_std_structs(program);
  for (Decl& d : program.decls) resolver.declare(d);
  for (Decl& d : program.decls) resolver.resolve(d);
}

}  // namespace kelvo
