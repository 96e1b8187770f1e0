// The resolver. One pass per function body keeps a stack of scopes that
// mirrors what the interpreter's frames will hold: a binding stack of
// (name, slot) pairs with a mark where each block begins. Slots are given
// out stack-wise, so sibling blocks share them and a frame is only as big
// as its deepest point. A function literal's body has a scope chain of its
// own; a name it does not bind is looked up in the enclosing bodies and,
// when it is a variable there, becomes one of the literal's captures.
#include "load/resolve.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "base/symbols.h"
#include "load/library.h"
#include "load/std_structs.h"

namespace kelvo {

namespace {

struct Syms {
  Sym int_ = intern("int"), float_ = intern("float"), str_ = intern("str"), bool_ = intern("bool"),
      error_ = intern("error"), py_ = intern("py"), ctx = intern("Ctx"), blank = intern("_"),
      append = intern("append");
};

const Syms& syms() {
  static const Syms s;
  return s;
}

// The methods of str, list and map values a name may mean, one set per
// name for the whole process: the tables never change.
const MethodSet* method_set(const std::string& name) {
  static std::mutex mu;
  static std::unordered_map<std::string, const MethodSet*> sets;
  static std::deque<MethodSet> store;
  std::lock_guard lock(mu);
  auto it = sets.find(name);
  if (it != sets.end()) return it->second;
  MethodSet& m = store.emplace_back();
  m.str = library("str")->find(name);
  m.list = library("list")->find(name);
  m.map = library("map")->find(name);
  return sets.emplace(name, &m).first->second;
}

}  // namespace

// Resolves one function body (a declaration's or a literal's).
class BodyResolver {
 public:
  BodyResolver(Resolver& r, BodyResolver* enclosing, std::vector<Capture>* captures)
      : r_(r), enclosing_(enclosing), captures_(captures) {}

  // A function's parameters and body share one scope.
  uint32_t function(std::vector<Param>& params, std::vector<TypeExpr>* rets, Block& body) {
    for (Param& p : params)
      if (p.ty) type(*p.ty);
    if (rets)
      for (TypeExpr& t : *rets) type(t);
    const Mark m = open();
    for (Param& p : params) bind(p.name);
    stmts(body);
    close(m, body);
    mark_captured();
    return size_;
  }

  // A session's top-level scope: opened once, never closed, so its
  // variables keep their slots across entries.
  void open_top() { open(); }
  uint32_t top_entry(Block& b) {
    stmts(b);
    bindings_.clear();  // the top frame keeps every variable in a cell of its own
    return size_;
  }
  std::vector<std::string> top_names() const {
    std::vector<std::string> out;
    for (const Local& l : locals_) out.push_back(sym_text(l.name));
    return out;
  }

 private:
  struct Local {
    Sym name;
    uint32_t slot;
  };
  struct Mark {
    size_t locals;
    uint32_t next;
    uint32_t high;
  };

  // Opens a scope; its bindings start at the current end of the stack.
  Mark open() {
    const Mark m{locals_.size(), next_, high_};
    scope_starts_.push_back(locals_.size());
    high_ = next_;
    return m;
  }
  // Closes the scope, recording on `b` the slots it used; they are free
  // again for what follows.
  void close(const Mark& m, Block& b) {
    b.scope_lo = m.next;
    b.scope_hi = high_;
    scope_starts_.pop_back();
    locals_.resize(m.locals);
    next_ = m.next;
    high_ = std::max(high_, m.high);
  }

  // Every binding name whose slot a function literal captures from, once
  // the whole body is known: a slot is shared by the variables of sibling
  // blocks, so all of them count as captured.
  void mark_captured() {
    for (Name* n : bindings_)
      if (n->slot < captured_slots_.size() && captured_slots_[n->slot]) n->captured = true;
  }

  // Binds a name in the innermost scope: a name already bound in this very
  // scope keeps its slot (the definition replaces the variable), any other
  // gets a fresh slot.
  void bind(Name& n) {
    n.captured = false;
    if (n.sym == syms().blank) {
      n.slot = kNoSlot;
      return;
    }
    bindings_.push_back(&n);
    for (size_t i = locals_.size(); i-- > scope_starts_.back();)
      if (locals_[i].name == n.sym) {
        n.slot = locals_[i].slot;
        return;
      }
    n.slot = next_++;
    high_ = std::max(high_, next_);
    size_ = std::max(size_, next_);
    locals_.push_back(Local{n.sym, n.slot});
  }

  // The variable a name means in this body: a local slot, a capture, or
  // nothing (the name is not a variable here).
  std::optional<NameRes> variable(Sym s) {
    for (size_t i = locals_.size(); i-- > 0;)
      if (locals_[i].name == s) return local(NameKind::Local, locals_[i].slot);
    if (!enclosing_) return std::nullopt;
    for (size_t i = 0; i < captured_.size(); ++i)
      if (captured_[i] == s) return local(NameKind::Captured, static_cast<uint32_t>(i));
    auto outer = enclosing_->variable(s);
    if (!outer) return std::nullopt;
    if (outer->kind == NameKind::Local) enclosing_->capture_slot(outer->index);
    captures_->push_back(Capture{outer->kind == NameKind::Captured, outer->index});
    captured_.push_back(s);
    return local(NameKind::Captured, static_cast<uint32_t>(captured_.size() - 1));
  }
  void capture_slot(uint32_t slot) {
    if (captured_slots_.size() <= slot) captured_slots_.resize(slot + 1);
    captured_slots_[slot] = 1;
  }
  static NameRes local(NameKind k, uint32_t index) {
    NameRes r;
    r.kind = k;
    r.index = index;
    return r;
  }

  // What a name means as a value: a variable, then a function, a Python
  // module, an imported module, a builtin.
  NameRes name(Sym s) {
    if (auto v = variable(s)) return *v;
    NameRes r;
    if (auto f = r_.fns_.find(s); f != r_.fns_.end()) {
      r.kind = NameKind::Function;
      r.fn = f->second;
    } else if (auto p = r_.py_binding_.find(s); p != r_.py_binding_.end()) {
      r.kind = NameKind::PyModule;
      r.index = p->second;
    } else if (auto m = r_.modules_.find(s); m != r_.modules_.end()) {
      r.kind = NameKind::Module;
      r.index = s;
      r.lib = m->second;
    } else if (const LibMember* b = library("builtins")->find(sym_text(s))) {
      r.kind = NameKind::Builtin;
      r.member = b;
    }
    return r;
  }

  void block(Block& b) {
    const Mark m = open();
    stmts(b);
    close(m, b);
  }

  void stmts(Block& b) {
    for (Stmt& s : b) stmt(s);
  }

  // Every child of a node, by what it is: the kinds with records or
  // scopes of their own are resolved by hand, every other kind through the
  // tree's own walk. The kinds that bind names are among the hand-written
  // ones, which bind them in the right scope; a binding name that reaches
  // the walk binds in the current scope.
  template <class Node>
  void children(Node& n) {
    for_each_child(n, Overload{[this](Expr& e) { expr(e); }, [this](TypeExpr& t) { type(t); },
                               [this](Block& b) { block(b); },
                               [this](Name& nm, NameRole role) {
                                 if (role == NameRole::Bind) bind(nm);
                               }});
  }

  void stmt(Stmt& s) {
    using namespace node;
    if (auto* n = s.get<Define>()) {
      // The value first: in `x := x` the right-hand x is the outer one.
      expr(*n->value);
      for (Name& nm : n->names) bind(nm);
      n->plan = n->names.size() == 1 ? num_plan(n->value->ty) : NumPlan::None;
    } else if (auto* n = s.get<Assign>()) {
      children(s);
      n->shape = assign_shape(*n);
      n->plan = num_plan(n->value->ty);
    } else if (auto* n = s.get<ForRange>()) {
      // The loop's names and its body share one scope.
      expr(*n->iter);
      const Mark m = open();
      for (Name& nm : n->names) bind(nm);
      const uint32_t body_lo = next_;
      stmts(n->body);
      close(m, n->body);
      n->body.scope_lo = body_lo;  // the names' own slots stay bound between iterations
    } else {
      children(s);
    }
  }

  AssignShape assign_shape(const node::Assign& a) {
    const auto* id = a.target->get<node::Ident>();
    if (!id) return AssignShape::Path;
    const Sym x = id->name.sym;
    if (id->res.kind != NameKind::Local && id->res.kind != NameKind::Captured)
      return AssignShape::Whole;
    if (const auto* b = a.value->get<node::Binary>()) {
      const auto* left = b->left->get<node::Ident>();
      if (b->op == BinOp::Add && left && left->name.sym == x) return AssignShape::GrowConcat;
    } else if (const auto* c = a.value->get<node::Call>()) {
      const auto* first = c->args.size() == 2 ? c->args[0]->get<node::Ident>() : nullptr;
      if (c->shape == CallShape::Builtin && c->named.empty() && first && first->name.sym == x &&
          c->callee->as<node::Ident>().name.sym == syms().append)
        return AssignShape::GrowAppend;
    }
    return AssignShape::Whole;
  }

  void expr(Expr& e) {
    using namespace node;
    if (auto* n = e.get<Str>()) {
      n->index = r_.strings_.try_emplace(n->value, static_cast<uint32_t>(r_.strings_.size()))
                     .first->second;
    } else if (auto* n = e.get<Ident>()) {
      n->res = name(n->name.sym);
    } else if (auto* n = e.get<StructLit>()) {
      auto it = r_.struct_index_.find(n->name.sym);
      n->index = it == r_.struct_index_.end() ? kNoSlot : it->second;
      children(e);
    } else if (auto* n = e.get<Binary>()) {
      children(e);
      n->left_leaf = leaf(*n->left);
      n->right_leaf = leaf(*n->right);
      n->plan = binary_plan(*n);
      n->chain = chain(*n, e.ty);
    } else if (auto* n = e.get<Unary>()) {
      children(e);
      n->plan = n->neg ? num_plan(n->operand->ty) : NumPlan::None;
    } else if (auto* n = e.get<Call>()) {
      children(e);
      n->shape = call_shape(*n);
    } else if (auto* n = e.get<MethodCall>()) {
      children(e);
      method_shape(*n);
    } else if (auto* n = e.get<Field>()) {
      children(e);
      n->constant = constant(*n);
    } else if (auto* n = e.get<Index>()) {
      children(e);
      n->key_runs_no_code = runs_no_code(*n->index);
    } else if (auto* n = e.get<Lambda>()) {
      n->captures.clear();
      BodyResolver inner(r_, this, &n->captures);
      n->frame_size = inner.function(n->params, n->rets ? &*n->rets : nullptr, n->body);
    } else {
      children(e);
    }
  }

  // `math.pi`: a constant of a standard module.
  static const LibMember* constant(const node::Field& f) {
    const auto* id = f.recv->get<node::Ident>();
    if (!id || id->res.kind != NameKind::Module || !id->res.lib) return nullptr;
    const LibMember* m = id->res.lib->find(f.name.text);
    return m && m->constant ? m : nullptr;
  }

  static Leaf leaf(const Expr& e) {
    if (e.kind() == ExprKind::Int) return Leaf::Int;
    const auto* id = e.get<node::Ident>();
    if (!id) return Leaf::None;
    return id->res.kind == NameKind::Local      ? Leaf::Local
           : id->res.kind == NameKind::Captured ? Leaf::Captured
                                                : Leaf::None;
  }

  // Whether an expression is written without calls: reading names and
  // literals, fields and elements, and operators on them. Operators and
  // fields of Python values do run code; the run time reads in place only
  // values of its own kinds.
  static bool runs_no_code(const Expr& e) {
    using namespace node;
    switch (e.kind()) {
      case ExprKind::Int:
      case ExprKind::Float:
      case ExprKind::Str:
      case ExprKind::Bool:
      case ExprKind::None:
      case ExprKind::Ident:
        return true;
      case ExprKind::Field:
        return runs_no_code(*e.as<Field>().recv);
      case ExprKind::Index:
        return runs_no_code(*e.as<Index>().base) && runs_no_code(*e.as<Index>().index);
      case ExprKind::Unary:
        return runs_no_code(*e.as<Unary>().operand);
      case ExprKind::Binary:
        return runs_no_code(*e.as<Binary>().left) && runs_no_code(*e.as<Binary>().right);
      default:
        return false;
    }
  }

  // A `+` of strings, and whether it and the chain below it run no code.
  static Chain chain(const node::Binary& b, StaticTy ty) {
    if (b.op != BinOp::Add || ty != StaticTy::Str) return Chain::None;
    const auto* l = b.left->get<node::Binary>();
    const bool quiet_left =
        l && l->chain != Chain::None ? l->chain == Chain::QuietJoin : runs_no_code(*b.left);
    return quiet_left && runs_no_code(*b.right) ? Chain::QuietJoin : Chain::Join;
  }

  // Numbers the checker vouches for: an int or float static type.
  static NumPlan num_plan(StaticTy t) {
    return t == StaticTy::Int     ? NumPlan::Int
           : t == StaticTy::Float ? NumPlan::Float
                                  : NumPlan::None;
  }

  // Arithmetic and comparison of two operands of one number kind (a float
  // remainder means nothing and stays generic, to fault there).
  static NumPlan binary_plan(const node::Binary& b) {
    const NumPlan p = num_plan(b.left->ty);
    if (p == NumPlan::None || p != num_plan(b.right->ty)) return NumPlan::None;
    switch (b.op) {
      case BinOp::Rem:
        return p == NumPlan::Int ? p : NumPlan::None;
      case BinOp::MatMul:
      case BinOp::And:
      case BinOp::Or:
        return NumPlan::None;
      default:
        return p;
    }
  }

  static CallShape call_shape(const node::Call& c) {
    const auto* id = c.callee->get<node::Ident>();
    if (!id) return CallShape::Value;
    switch (id->res.kind) {
      case NameKind::Function:
        return CallShape::Function;
      case NameKind::Builtin:
        return id->res.member->name == "len" && c.args.size() == 1 && c.named.empty()
                   ? CallShape::Len
                   : CallShape::Builtin;
      case NameKind::Module:
      case NameKind::Unresolved:
        return CallShape::Builtin;  // faults "unknown function" unless a builtin
      default:
        return CallShape::Value;
    }
  }

  void method_shape(node::MethodCall& c) {
    c.shape = MethodShape::Value;
    c.methods = method_set(c.method.text);
    const auto* id = c.recv->get<node::Ident>();
    if (!id) return;
    const NameKind k = id->res.kind;
    if (id->name.sym == syms().error_ && k != NameKind::Local && k != NameKind::Captured) {
      c.shape = MethodShape::ErrorMember;
      c.member = library("error")->find(c.method.text);
    } else if (k == NameKind::PyModule) {
      c.shape = MethodShape::PyModule;
    } else if (k == NameKind::Module) {
      auto f = r_.fns_.find(intern(id->name.text + "." + c.method.text));
      if (f != r_.fns_.end()) {
        c.shape = MethodShape::ModuleFn;
        c.fn = f->second;
      } else if (const LibMember* m = id->res.lib ? id->res.lib->find(c.method.text) : nullptr;
                 m && !m->constant) {
        c.shape = MethodShape::ModuleMember;
        c.member = m;
      }
    }
  }

 public:
  void type(TypeExpr& t) {
    if (t.kind == TypeKind::Named) return named_type(t);
    children(t);
  }

 private:
  void named_type(TypeExpr& t) {
    const Syms& n = syms();
    const Sym s = t.name.sym;
    t.res = s == n.int_     ? TypeRes::Int
            : s == n.float_ ? TypeRes::Float
            : s == n.str_   ? TypeRes::Str
            : s == n.bool_  ? TypeRes::Bool
            : s == n.error_ ? TypeRes::Error
            : s == n.py_    ? TypeRes::Py
            : s == n.ctx    ? TypeRes::Ctx
                            : TypeRes::Unknown;
    if (t.res != TypeRes::Unknown) return;
    auto it = r_.struct_index_.find(s);
    if (it == r_.struct_index_.end()) return;
    t.res = TypeRes::Struct;
    t.struct_index = it->second;
  }

  Resolver& r_;
  BodyResolver* enclosing_;
  std::vector<Capture>* captures_;
  std::vector<Sym> captured_;  // the names of `captures_`, in order
  std::vector<Local> locals_;
  std::vector<Name*> bindings_;          // every binding name of the body
  std::vector<uint8_t> captured_slots_;  // by slot: captured from
  std::vector<size_t> scope_starts_;
  uint32_t next_ = 0;
  uint32_t high_ = 0;
  uint32_t size_ = 0;
};

void Resolver::declare(Decl& d) {
  if (auto* f = d.get<FnDecl>()) {
    fns_[f->name.sym] = f;
  } else if (auto* s = d.get<StructDecl>()) {
    auto [it, fresh] = struct_index_.emplace(s->name.sym, structs_);
    if (fresh) ++structs_;
    s->index = it->second;
  } else if (auto* imp = d.get<ImportDecl>()) {
    // One name bound by several imports means what the checker typed:
    // a sibling file's module, else the later of a Python and a standard
    // module. A Python module that lost its name is still imported.
    if (imp->py) {
      // `import py "a.b"` binds `a`.
      const Sym first = intern(imp->path.substr(0, imp->path.find('.')));
      auto m = modules_.find(first);
      const bool file_module = m != modules_.end() && !m->second;
      if (!file_module) modules_.erase(first);
      auto [it, fresh] = py_binding_.emplace(first, py_bindings_);
      if (fresh) ++py_bindings_;
      imp->binding = it->second;
      if (file_module) py_binding_.erase(it);
    } else {
      const Sym name = intern(imp->path);
      py_binding_.erase(name);
      modules_[name] = library(imp->path);
    }
  }
}

void Resolver::resolve(Decl& d) {
  if (auto* f = d.get<FnDecl>()) {
    BodyResolver body(*this, nullptr, nullptr);
    f->frame_size = body.function(f->params, &f->rets, f->body);
  } else if (auto* s = d.get<StructDecl>()) {
    BodyResolver types(*this, nullptr, nullptr);
    for (auto& [name, t] : s->fields) types.type(t);
  }
}

namespace {

bool brings_structs(const Decl& d) {
  const auto* imp = d.get<ImportDecl>();
  if (!imp || imp->py) return false;
  for (const StdStruct& s : shapes())
    if (s.module == imp->path) return true;
  return false;
}

// Rebuilds the declaration list with the structs in place. Out of line:
// most programs import nothing that brings a struct, and the moves of
// every kind of declaration it inlines would otherwise sit in the code
// every run executes.
[[gnu::noinline]] void splice_std_structs(Program& program) {
  std::vector<Decl> decls;
  decls.reserve(program.decls.size());
  for (Decl& d : program.decls) {
    const auto* imp = d.get<ImportDecl>();
    const std::string module = imp && !imp->py ? imp->path : std::string();
    decls.push_back(std::move(d));
    if (!module.empty())
      for (StructDecl& s : struct_exprs(module)) decls.push_back(Decl{std::move(s)});
  }
  program.decls = std::move(decls);
}

}  // namespace

void bring_std_structs(Program& program) {
  if (std::any_of(program.decls.begin(), program.decls.end(), brings_structs))
    splice_std_structs(program);
}

TopScope::TopScope(Resolver& r) : body_(std::make_unique<BodyResolver>(r, nullptr, nullptr)) {
  body_->open_top();
}

TopScope::~TopScope() = default;

uint32_t TopScope::resolve(Block& stmts) { return body_->top_entry(stmts); }

std::vector<std::string> TopScope::names() const { return body_->top_names(); }

void resolve(Program& program, Resolver& resolver) {
  bring_std_structs(program);
  for (Decl& d : program.decls) resolver.declare(d);
  for (Decl& d : program.decls) resolver.resolve(d);
}

}  // namespace kelvo
