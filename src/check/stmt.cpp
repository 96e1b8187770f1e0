// Statements and flow: which statements terminate, which names a none
// check narrows from T? to T and when that ends, and the rules that make a
// dropped error a compile error.
#include <algorithm>

#include "base/symbols.h"
#include "check/checker.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

constexpr std::string_view kUnreachable = "unreachable code";

// The value types a definition binds.
std::vector<Type> value_list(const ExprTy& t) {
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      return {t.type()};
    case ExprTy::Kind::Multi:
      return {t.values().begin(), t.values().end()};
    case ExprTy::Kind::PyChain:
      return {Type::of(Kind::Py), err_opt()};
  }
  return {};
}

bool contains_break(const Stmt& s);

bool any_break(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const Stmt& s) { return contains_break(s); });
}

// A break of the loop being checked: nested loops own theirs.
bool contains_break(const Stmt& s) {
  if (s.get<node::Break>()) return true;
  if (s.get<node::For>() || s.get<node::ForRange>()) return false;
  bool found = false;
  for_each_child(
      s, Overload{[&](const Block& b) { found = found || any_break(b); }, [](const auto&...) {}});
  return found;
}

// The names plain assignments in the block give new values, through
// nested blocks and loops but not lambdas.
void assigned_idents(const Block& b, std::vector<Sym>& out) {
  for (const auto& s : b) {
    if (const auto* a = s.get<node::Assign>())
      if (const auto* id = a->target->get<node::Ident>()) out.push_back(name_sym(id->name));
    for_each_child(
        s, Overload{[&](const Block& blk) { assigned_idents(blk, out); }, [](const auto&...) {}});
  }
}

// Every plain-name assignment anywhere in the block, lambdas included:
// the name and whether a lambda makes it.
using Assigns = std::vector<std::pair<Sym, bool>>;

void lambda_assigns(const Block& b, bool in_lambda, Assigns& out);
void lambda_assigns(const Expr& e, bool in_lambda, Assigns& out);

template <class Node>
void lambda_assigns_below(const Node& n, bool in_lambda, Assigns& out) {
  for_each_child(n, Overload{[&](const Expr& e) { lambda_assigns(e, in_lambda, out); },
                             [&](const Block& b) { lambda_assigns(b, in_lambda, out); },
                             [](const auto&...) {}});
}

void lambda_assigns(const Expr& e, bool in_lambda, Assigns& out) {
  if (const auto* l = e.get<node::Lambda>()) return lambda_assigns(l->body, true, out);
  lambda_assigns_below(e, in_lambda, out);
}

void lambda_assigns(const Block& b, bool in_lambda, Assigns& out) {
  for (const auto& s : b) {
    if (const auto* a = s.get<node::Assign>())
      if (const auto* id = a->target->get<node::Ident>())
        out.emplace_back(name_sym(id->name), in_lambda);
    lambda_assigns_below(s, in_lambda, out);
  }
}

}  // namespace

// ---- statement lists ----

bool Checker::check_stmts(Block& b) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (check_stmt(b[i])) {
      if (i + 1 < b.size()) diag(b[i + 1].span, std::string(kUnreachable));
      // Bound all the same, for a run that ignores the diagnostic.
      ++quiet_;
      for (size_t j = i + 1; j < b.size(); ++j) check_stmt(b[j]);
      --quiet_;
      return true;
    }
  }
  return false;
}

bool Checker::check_block_inline(Block& b) {
  push_scope();
  const bool t = check_stmts(b);
  pop_scope();
  return t;
}

// A block of its own: an if branch, a loop's or a with's body. Its
// variables' slots are free again after it.
bool Checker::check_block(Block& b) {
  const SlotMark slots = open_slots();
  const bool t = check_block_inline(b);
  close_slots(slots, b);
  return t;
}

bool Checker::check_stmt(Stmt& s) {
  using namespace node;
  if (auto* x = s.get<Define>()) return check_define(*x, s.span), false;
  if (auto* x = s.get<Assign>()) return check_assign(*x, s.span), false;
  if (auto* x = s.get<ExprStmt>()) return check_expr_stmt(*x->expr, s.span), false;
  if (auto* x = s.get<Return>()) return check_return(*x, s.span), true;
  if (auto* x = s.get<If>()) return check_if(*x);
  if (auto* x = s.get<ForRange>()) return check_for_range(*x, s.span), false;
  if (auto* x = s.get<For>()) return check_for(*x);
  if (auto* x = s.get<With>()) return check_with(*x);
  if (loop_depth_ == 0) diag(s.span, "break or continue outside loop");
  return true;
}

void Checker::check_cond(Expr& c) {
  const Type t = expr_one(c, Type::of(Kind::Bool));
  if (t.is(Kind::Bool) || t.is(Kind::Unknown)) return;
  diag(c.span,
       "condition must be bool, got " + to_string(t) +
           (t.is(Kind::Py) ? "; a py comparison yields py, extract with check bool(...)" : ""));
}

// ---- definitions, assignments, expression statements, returns ----

void Checker::check_define(node::Define& d, Span at) {
  const std::vector<Type> values = value_list(check_expr(*d.value, std::nullopt));
  if (values.size() == d.names.size()) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].is(Kind::Unit)) diag(at, d.names[i].text + " would have no value");
      declare(d.names[i], values[i], at);
    }
  } else if (values.size() == d.names.size() + 1 && values.back() == err_opt()) {
    diag(at,
         "error result must be handled: bind it (v, err := ...) or propagate it (v := check ...)");
    // Bound all the same for a run that ignores the diagnostic; a checked
    // program goes on without them, as it always has.
    if (options_.lenient)
      for (auto& n : d.names) declare(n, Type(), at);
  } else {
    diag(at, "expected " + std::to_string(d.names.size()) + " values, got " +
                 std::to_string(values.size()));
    for (auto& n : d.names) declare(n, Type(), at);
  }
}

void Checker::check_assign(node::Assign& a, Span at) {
  Expr& target = *a.target;
  Type expected;
  Sym reassigned = kNoSym;
  if (target.get<node::Field>() || target.get<node::Index>()) {
    const ExprTy t = check_expr(target, std::nullopt);
    if (t.is(ExprTy::Kind::PyChain)) {
      expr_pyish(*a.value);
      return;
    }
    if (t.is(ExprTy::Kind::Multi)) {
      diag(at, "cannot assign to multiple values");
    } else if (auto* ix = target.get<node::Index>(); ix && ix->base->ty == StaticTy::Map) {
      // m[k] reads as V? but takes a V.
      expected = t.type().is(Kind::Opt) ? t.type().elem() : t.type();
    } else {
      expected = t.type();
    }
  } else if (auto* id = target.get<node::Ident>()) {
    const Sym name = name_sym(id->name);
    if (const Binding* b = lookup_declared(name)) {
      note_use(target, *b);
      reassigned = name;
      expected = b->type;
      set_ty(target, static_ty(ExprTy::single(expected)));
      id->res = variable(*b, name);
    } else {
      diag(at, "undefined: " + id->name.text);
      id->res = outside(name);
    }
  } else {
    diag(at, "cannot assign to this expression");
    quietly(target);
  }
  // The value is made before the name changes, so it still sees the
  // name narrowed: `n = n + 1` under a none check is sound.
  const Type actual = expr_one(*a.value, expected);
  if (reassigned != kNoSym) invalidate(reassigned);
  expect_accepts(expected, actual, at);
}

void Checker::check_expr_stmt(Expr& e, Span at) {
  const ExprTy t = check_expr(e, std::nullopt);
  if (t.is(ExprTy::Kind::Single)) {
    if (t.type() == err_opt() && !e.get<node::Check>())
      diag(at, "error result must be handled: bind it (err := ...) or prefix with check");
  } else if (t.is(ExprTy::Kind::PyChain)) {
    diag(
        at,
        "error result must be handled: prefix the call with check, or destructure (v, err := ...)");
  } else if (t.fallible()) {
    diag(at, "error result must be handled: destructure (v, err := ...) or prefix with check");
  }
}

void Checker::check_return(node::Return& r, Span at) {
  if (r.values.empty()) {
    if (!results_.empty())
      diag(at, "expected " + std::to_string(results_.size()) + " return values");
    return;
  }
  if (r.values.size() != results_.size()) {
    diag(at, "expected " + std::to_string(results_.size()) + " return values, got " +
                 std::to_string(r.values.size()));
    quietly(r.values);
    return;
  }
  for (size_t i = 0; i < r.values.size(); ++i) {
    const Type want = results_[i];
    expect_accepts(want, expr_one(*r.values[i], want), r.values[i]->span);
  }
}

// ---- if and narrowing ----

std::optional<std::pair<Sym, Type>> Checker::narrowing(const Expr& cond, bool positive) const {
  const auto* b = cond.get<node::Binary>();
  if (!b || (b->op != BinOp::Eq && b->op != BinOp::Ne)) return std::nullopt;
  const Expr* id = nullptr;
  if (b->left->get<node::Ident>() && b->right->get<node::None>()) id = b->left.get();
  if (b->right->get<node::Ident>() && b->left->get<node::None>()) id = b->right.get();
  if (!id) return std::nullopt;
  const Name& n = id->as<node::Ident>().name;
  const Sym name = name_sym(n);
  const Binding* found = lookup(name);
  if (!found || !found->type.is(Kind::Opt)) return std::nullopt;
  if ((b->op == BinOp::Ne) != positive) return std::nullopt;
  return std::make_pair(name, found->type.elem());
}

void Checker::refine_from(const Expr& cond, bool positive) {
  if (auto n = narrowing(cond, positive)) refine(n->first, n->second);
}

// A closure may set a name back to none between the check and the use, so
// a name that any lambda of the function assigns is never narrowed.
bool Checker::narrowable(Sym name) {
  if (!current_fn_) return true;
  if (!assigned_) {
    Assigns all;
    lambda_assigns(current_fn_->body, false, all);
    assigned_.emplace();
    for (auto [n, in_lambda] : all) {
      assigned_->anywhere.push_back(n);
      if (in_lambda) assigned_->by_lambdas.push_back(n);
    }
    std::sort(assigned_->by_lambdas.begin(), assigned_->by_lambdas.end());
    std::sort(assigned_->anywhere.begin(), assigned_->anywhere.end());
  }
  return !std::binary_search(assigned_->by_lambdas.begin(), assigned_->by_lambdas.end(), name);
}

bool Checker::check_if(node::If& s) {
  check_cond(*s.cond);
  push_scope();
  refine_from(*s.cond, true);
  const bool then_ends = check_block(s.then);
  pop_scope();
  bool all_end = then_ends;
  for (auto& [c, b] : s.elifs) {
    check_cond(*c);
    push_scope();
    refine_from(*c, true);
    all_end = check_block(b) && all_end;
    pop_scope();
  }
  if (!s.els) {
    if (then_ends && s.elifs.empty()) refine_from(*s.cond, false);
    return false;
  }
  push_scope();
  if (s.elifs.empty()) refine_from(*s.cond, false);
  const bool else_ends = check_block(*s.els);
  pop_scope();
  if (s.elifs.empty() && !then_ends && else_ends) refine_from(*s.cond, true);
  return all_end && else_ends;
}

// ---- loops and with ----

void Checker::invalidate_loop_assigns(const Block& b) {
  if (narrowed_count_ == 0) return;
  std::vector<Sym> names;
  assigned_idents(b, names);
  for (Sym n : names) invalidate(n);
}

void Checker::loop_body(Block& b) {
  ++loop_depth_;
  check_block_inline(b);
  --loop_depth_;
}

// The loop's names and its body share one slot scope; the names' own
// slots stay bound from one iteration to the next.
void Checker::check_for_range(node::ForRange& f, Span at) {
  const Type it = expr_pyish(*f.iter);
  const SlotMark slots = open_slots();
  push_scope();
  const size_t n = f.names.size();
  std::vector<Type> types;
  const Type int_t = Type::of(Kind::Int);
  switch (it.kind()) {
    case Kind::Int:
      types = {int_t};
      break;
    case Kind::Str:
      types = {int_t, Type::of(Kind::Str)};
      break;
    case Kind::List:
      types = {int_t, it.elem()};
      break;
    case Kind::Map:
      types = {it.elem(), it.value()};
      break;
    case Kind::Py:
      types = {int_t, Type::of(Kind::Py)};
      break;
    case Kind::Unknown:
      types = {Type(), Type()};
      break;
    default:
      break;
  }
  bool ok = true;
  if (types.empty()) {
    diag(at, "cannot range over " + to_string(it));
    ok = false;
  } else if (n > types.size()) {
    diag(at, "cannot range over " + to_string(it) + " with " + std::to_string(n) + " names");
    ok = false;
  }
  for (size_t i = 0; i < n; ++i) declare(f.names[i], ok ? types[i] : Type(), at);
  const uint32_t body_lo = frames_.back().next;
  invalidate_loop_assigns(f.body);
  loop_body(f.body);
  pop_scope();
  close_slots(slots, f.body);
  f.body.scope_lo = body_lo;
}

bool Checker::check_for(node::For& f) {
  // The condition runs again after the body, so what the body assigns is
  // no longer narrowed in it either.
  invalidate_loop_assigns(f.body);
  if (f.cond) check_cond(*f.cond);
  const SlotMark slots = open_slots();
  loop_body(f.body);
  close_slots(slots, f.body);
  return !f.cond && !any_break(f.body);
}

bool Checker::check_with(node::With& w) {
  const Type t = expr_pyish(*w.expr);
  if (!t.is(Kind::Py) && !t.is(Kind::Unknown))
    diag(w.expr->span, "with needs a py value, got " + to_string(t));
  return check_block(w.body);
}

}  // namespace kelvo
