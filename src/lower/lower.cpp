// Lowering: a resolved function body to its executable form. Every choice
// the evaluator would otherwise make again on each run (what a name is, the
// kind of number an operator works on, what a call calls) is made here,
// once, from the records the checker and the resolver left in the tree.
#include "lower/lower.h"

#include <cstdlib>
#include <cstring>

namespace kelvo {

namespace {

bool is_number_op(BinOp op) { return op != BinOp::MatMul && op != BinOp::And && op != BinOp::Or; }

class Lowerer {
 public:
  Lowerer(LFn& out, bool specialise) : out_(out), specialise_(specialise) {}

  const LBlock* block(const Block& b) {
    LBlock& lb = out_.blocks.emplace_back();
    fill(lb, b);
    return &lb;
  }

  void fill(LBlock& lb, const Block& b) {
    lb.scope_lo = b.scope_lo;
    lb.scope_hi = b.scope_hi;
    lb.stmts.reserve(b.size());
    for (const Stmt& s : b) lb.stmts.push_back(stmt(s));
  }

 private:
  LExpr& node(LOp op, const Expr& src) {
    LExpr& e = out_.exprs.emplace_back();
    e.op = op;
    e.src = &src;
    return e;
  }

  const LExpr* expr(const Expr& e) {
    if (!specialise_) return &node(LOp::Eval, e);
    switch (e.kind()) {
      case ExprKind::Int:
        return &constant(LOp::Int, e, e.as<node::Int>().value);
      case ExprKind::Bool:
        return &constant(LOp::Bool, e, e.as<node::Bool>().value ? 1 : 0);
      case ExprKind::Float: {
        LExpr& n = node(LOp::Float, e);
        n.f = e.as<node::Float>().value;
        return &n;
      }
      case ExprKind::Ident: {
        const NameRes& r = e.as<node::Ident>().res;
        if (r.kind != NameKind::Local) break;
        LExpr& n = node(LOp::Local, e);
        n.slot = r.index;
        return &n;
      }
      case ExprKind::Binary:
        return binary(e);
      case ExprKind::Call:
        return call(e);
      default:
        break;
    }
    return &node(LOp::Eval, e);
  }

  LExpr& constant(LOp op, const Expr& e, int64_t v) {
    LExpr& n = node(op, e);
    n.i = v;
    return n;
  }

  // Only operators the checker planned as numbers, over operands that are
  // themselves lowered, are taken apart: any other keeps the general
  // evaluation, with its in-place reads of paths and strings and its joins
  // of `+` chains.
  const LExpr* binary(const Expr& e) {
    const auto& b = e.as<node::Binary>();
    LOp op = LOp::Eval;
    if (b.op == BinOp::And || b.op == BinOp::Or)
      op = b.op == BinOp::And ? LOp::And : LOp::Or;
    else if (b.plan != NumPlan::None && b.chain == Chain::None && is_number_op(b.op))
      op = LOp::Arith;
    if (op == LOp::Eval) return &node(op, e);
    const LExpr* l = expr(*b.left);
    const LExpr* r = expr(*b.right);
    if (l->op == LOp::Eval || r->op == LOp::Eval) return &node(LOp::Eval, e);
    LExpr& n = node(op, e);
    n.bin = b.op;
    n.a = l;
    n.b = r;
    return &n;
  }

  const LExpr* call(const Expr& e) {
    const auto& c = e.as<node::Call>();
    if (c.shape != CallShape::Function || !c.named.empty()) return &node(LOp::Eval, e);
    LExpr& n = node(LOp::Call, e);
    n.fn = c.callee->as<node::Ident>().res.fn;
    n.args.reserve(c.args.size());
    for (const ExprPtr& a : c.args) n.args.push_back(expr(*a));
    return &n;
  }

  LStmt& make(LStmtOp op, const Stmt& s) {
    LStmt& l = out_.stmts.emplace_back();
    l.op = op;
    l.line = s.span.line;
    l.src = &s;
    return l;
  }

  // A statement whose value has no lowered operation keeps its general
  // execution, which has its own in-place reads for paths of fields and
  // elements.
  const LStmt* stmt(const Stmt& s) {
    const LStmt* l = lowered(s);
    if (l->value && l->value->op == LOp::Eval &&
        (l->op == LStmtOp::Define || l->op == LStmtOp::Assign || l->op == LStmtOp::Return ||
         l->op == LStmtOp::Eval) &&
        specialise_) {
      out_.stmts.pop_back();
      return &make(LStmtOp::Exec, s);
    }
    return l;
  }

  const LStmt* lowered(const Stmt& s) {
    switch (s.kind()) {
      case StmtKind::Define: {
        const auto& d = s.as<node::Define>();
        if (d.names.size() != 1) break;
        LStmt& l = make(LStmtOp::Define, s);
        l.slot = d.names[0].slot;
        l.captured = d.names[0].captured;
        l.value = expr(*d.value);
        return &l;
      }
      case StmtKind::Assign: {
        const auto& a = s.as<node::Assign>();
        // `x = x + e` of numbers grows nothing in place: it is a plain assignment.
        if (a.shape == AssignShape::Path ||
            (a.shape != AssignShape::Whole && a.plan == NumPlan::None))
          break;
        const NameRes& r = a.target->as<node::Ident>().res;
        if (r.kind != NameKind::Local && r.kind != NameKind::Captured) break;
        LStmt& l = make(LStmtOp::Assign, s);
        l.slot = r.index;
        l.target_captured = r.kind == NameKind::Captured;
        l.value = expr(*a.value);
        return &l;
      }
      case StmtKind::Expr: {
        LStmt& l = make(LStmtOp::Eval, s);
        l.value = expr(*s.as<node::ExprStmt>().expr);
        return &l;
      }
      case StmtKind::Return: {
        const auto& r = s.as<node::Return>();
        if (r.values.size() != 1) break;
        LStmt& l = make(LStmtOp::Return, s);
        l.value = expr(*r.values[0]);
        return &l;
      }
      case StmtKind::If: {
        const auto& i = s.as<node::If>();
        LStmt& l = make(LStmtOp::If, s);
        l.arms.emplace_back(expr(*i.cond), block(i.then));
        for (const auto& [cond, blk] : i.elifs) l.arms.emplace_back(expr(*cond), block(blk));
        if (i.els) l.els = block(*i.els);
        return &l;
      }
      case StmtKind::ForRange: {
        const auto& f = s.as<node::ForRange>();
        LStmt& l = make(LStmtOp::Range, s);
        if (!f.names.empty()) {
          l.slot = f.names[0].slot;
          l.captured = f.names[0].captured;
        }
        for (size_t k = 1; k < f.names.size(); ++k)
          if (f.names[k].slot != kNoSlot) l.slot2 = f.names[k].slot;
        l.value = expr(*f.iter);
        l.body = block(f.body);
        return &l;
      }
      case StmtKind::For: {
        const auto& f = s.as<node::For>();
        LStmt& l = make(LStmtOp::While, s);
        if (f.cond) l.value = expr(*f.cond);
        l.body = block(f.body);
        return &l;
      }
      case StmtKind::Break:
        return &make(LStmtOp::Break, s);
      case StmtKind::Continue:
        return &make(LStmtOp::Continue, s);
      case StmtKind::With:
        break;
    }
    return &make(LStmtOp::Exec, s);
  }

  LFn& out_;
  const bool specialise_;
};

}  // namespace

std::unique_ptr<LFn> lower_fn(const FnDecl& fn, bool specialise) {
  auto out = std::make_unique<LFn>();
  out->decl = &fn;
  Lowerer(*out, specialise).fill(out->body, fn.body);
  return out;
}

bool specialise_ops() {
  static const bool on = [] {
    const char* v = std::getenv("KELVO_GENERIC_OPS");
    return !(v && std::strcmp(v, "1") == 0);
  }();
  return on;
}

}  // namespace kelvo
