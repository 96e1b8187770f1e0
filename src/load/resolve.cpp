// The records pass: one walk per declaration, after the checker has bound
// every name, that writes what follows from those bindings and the static
// types. It keeps no scopes: every fact about a name comes from the record
// the checker left on its identifier.
#include "load/resolve.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/symbols.h"
#include "load/library.h"
#include "load/std_structs.h"

namespace kelvo {

namespace {

struct Syms {
  Sym int_ = intern("int"), float_ = intern("float"), str_ = intern("str"), bool_ = intern("bool"),
      error_ = intern("error"), py_ = intern("py"), ctx = intern("Ctx"), append = intern("append");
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

// Completes the records of one declaration or statement list.
class Records {
 public:
  explicit Records(Resolver& r) : r_(r) {}

  void stmts(Block& b) {
    for (Stmt& s : b) stmt(s);
  }

  template <class Node>
  void children(Node& n) {
    for_each_child(n, Overload{[this](Expr& e) { expr(e); }, [this](TypeExpr& t) { type(t); },
                               [this](Block& b) { stmts(b); }, [](Name&, NameRole) {}});
  }

 private:
  void stmt(Stmt& s) {
    using namespace node;
    children(s);
    if (auto* n = s.get<Define>()) {
      n->plan = n->names.size() == 1 ? num_plan(n->value->ty) : NumPlan::None;
    } else if (auto* n = s.get<Assign>()) {
      n->shape = assign_shape(*n);
      n->plan = num_plan(n->value->ty);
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
      // The checker found a function of this name; the declaration is
      // named where it now lies, as the standard structs may have been
      // put in among the declarations since.
      if (n->res.kind == NameKind::Function) {
        auto f = r_.fns_.find(n->name.sym);
        if (f != r_.fns_.end()) n->res.fn = f->second;
      }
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
};

void Resolver::declare(Decl& d) {
  if (auto* f = d.get<FnDecl>()) {
    fns_[f->name.sym] = f;
  } else if (auto* s = d.get<StructDecl>()) {
    auto [it, fresh] = struct_index_.emplace(s->name.sym, structs_);
    if (fresh) ++structs_;
    s->index = it->second;
  }
}

void Resolver::resolve(Decl& d) {
  if (d.get<ImportDecl>()) return;
  Records(*this).children(d);
}

void Resolver::resolve(Block& stmts) { Records(*this).stmts(stmts); }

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

}  // namespace kelvo
