// Statement execution: definitions and scopes, assignment along paths of
// fields and indices, conditionals and the loops over integers, strings,
// lists and maps.
#include <algorithm>

#include "interp/interp.h"
#include "base/stack_guard.h"
#include "base/symbols.h"
#include "base/utf8.h"
#include "runtime/blocking.h"
#include "base/messages.h"

// Evaluates an expression in statement position: a failed `check` returns
// from the running function, an unconsumed Python error faults.
#define KELVO_STMT_EVAL(var, expr)                             \
  Ev var = eval(expr);                                         \
  if (var.kind == Ev::Ret) return returning(std::move(var.v)); \
  if (var.kind == Ev::PyErr) unhandled_py(var.v.err())

namespace kelvo {

namespace {

// Marks a list, map or cell as being written through for its lifetime.
struct WriteMark {
  explicit WriteMark(bool& flag) : flag(flag) { flag = true; }
  ~WriteMark() { flag = false; }
  bool& flag;
};

}  // namespace

// A definition replaces the variable: a closure that captured the old one
// keeps it. A cell nothing else holds is reused, which nobody can tell
// from a fresh one.
void Interp::bind_at(uint32_t slot, bool captured, Value v) {
  if (slot == kNoSlot) return;
  Cell*& c = frame_[slot];
  if (c && c->rc == 1 && !c->writing) {
    c->v = std::move(v);
    return;
  }
  if (c) c->release();
  c = new_cell_at(slot, captured, std::move(v));
}

Flow Interp::exec_block(const Block& b) {
  if (stack_nearly_full()) fault(msg::kStackExhausted);
  for (const Stmt& s : b) {
    Flow fl = exec_stmt(s);
    if (fl.kind != Flow::Normal) {
      release_slots(b.scope_lo, b.scope_hi);
      return fl;
    }
  }
  release_slots(b.scope_lo, b.scope_hi);
  return Flow{};
}

// The dispatcher keeps no stack frame of its own: each kind is a tail call.
Flow Interp::exec_stmt(const Stmt& s) {
  line_ = s.span.line;
  switch (s.kind()) {
    case StmtKind::Define:
      return exec_define(s.as<node::Define>());
    case StmtKind::Assign:
      return exec_assign(s.as<node::Assign>());
    case StmtKind::Expr:
      return exec_expr(*s.as<node::ExprStmt>().expr);
    case StmtKind::Return:
      return exec_return(s.as<node::Return>());
    case StmtKind::If:
      return exec_if(s.as<node::If>());
    case StmtKind::ForRange:
      return exec_for_range(s.as<node::ForRange>());
    case StmtKind::For:
      return exec_for(s.as<node::For>());
    case StmtKind::With:
      return exec_with(s.as<node::With>());
    case StmtKind::Break:
      return Flow{Flow::Break};
    case StmtKind::Continue:
      return Flow{Flow::Continue};
  }
  unknown_node();
}

Flow Interp::exec_expr(const Expr& x) {
  KELVO_STMT_EVAL(v, x);
  return Flow{};
}

Flow Interp::exec_return(const node::Return& r) {
  if (r.values.size() == 1) return return_one(*r.values[0]);
  if (r.values.empty()) return returning(Value::unit());
  std::vector<Value> vals;
  for (const auto& x : r.values) {
    KELVO_STMT_EVAL(v, *x);
    vals.push_back(std::move(v.v));
  }
  return returning(Value::tuple(std::move(vals)));
}

Flow Interp::exec_if(const node::If& i) {
  Holds h = holds(*i.cond);
  if (h == Holds::Yes) return exec_block(i.then);
  for (const auto& [cond, blk] : i.elifs) {
    if (h == Holds::Stopped) return stopped();
    h = holds(*cond);
    if (h == Holds::Yes) return exec_block(blk);
  }
  if (h == Holds::Stopped) return stopped();
  if (i.els) return exec_block(*i.els);
  return Flow{};
}

Flow Interp::exec_for(const node::For& f) {
  for (;;) {
    tick();
    if (f.cond) {
      const Holds h = holds(*f.cond);
      if (h == Holds::Stopped) return stopped();
      if (h == Holds::No) break;
    }
    const Flow fl = exec_block(f.body);
    if (fl.kind == Flow::Return) return fl;
    if (fl.kind == Flow::Break) break;
  }
  return Flow{};
}

Flow Interp::exec_with(const node::With& w) {
  KELVO_STMT_EVAL(v, *w.expr);
  if (!v.v.is(Value::Py)) fault("with needs a py value");
  return py_with(v.v, w.body);
}

// A number the checker vouches for is computed unboxed; whatever else it
// turns out to be (a value of another kind, a failed check) goes on as
// the generic return would.
Flow Interp::return_one(const Expr& x) {
  if (x.ty == StaticTy::Float) {
    double d;
    if (float_of(x, d)) return returning(Value::flt(d));
    return stopped();
  }
  if (x.ty == StaticTy::Int) {
    int64_t i;
    if (int_of(x, i)) return returning(Value::integer(i));
    return stopped();
  }
  KELVO_STMT_EVAL(v, x);
  return returning(std::move(v.v));
}

inline Flow Interp::define_from(const node::Define& d, Ev& ev) {
  const size_t n = d.names.size();
  if (ev.kind == Ev::Ret) return returning(std::move(ev.v));
  if (ev.kind == Ev::PyErr) {
    // A failed Python chain: Python None for the values, then the error.
    for (size_t i = 0; i + 1 < n; ++i)
      if (d.names[i].slot != kNoSlot) bind(d.names[i], py_none());
    bind(d.names[n - 1], std::move(ev.v));
    return Flow{};
  }
  if (n == 1) {
    bind_fresh(d.names[0], std::move(ev.v));
    return Flow{};
  }
  std::vector<Value> slots;
  if (n == 2 && ev.v.is(Value::Py))
    slots = {std::move(ev.v), Value::none()};
  else if (ev.v.is(Value::Tuple) && ev.v.tuple_obj()->rc == 1)
    slots = std::move(ev.v.tuple_obj()->items);  // nobody else sees the tuple
  else if (ev.v.is(Value::Tuple))
    slots = ev.v.elems();
  else
    slots = {std::move(ev.v)};
  if (slots.size() != n) fault("destructure arity mismatch");
  for (size_t i = 0; i < n; ++i) bind(d.names[i], std::move(slots[i]));
  return Flow{};
}

Flow Interp::exec_define(const node::Define& d) {
  if (d.plan == NumPlan::Int) return define_num<int64_t>(d);
  if (d.plan == NumPlan::Float) return define_num<double>(d);
  return define_value(d);
}

template <class T>
Flow Interp::define_num(const node::Define& d) {
  T r;
  if (num_of(*d.value, r)) {
    bind_fresh(d.names[0], Value::number(r));
    return Flow{};
  }
  Ev ev = take_spill();
  return define_from(d, ev);
}

Flow Interp::define_value(const node::Define& d) {
  if (d.names.size() == 2) {
    if (const auto* conv = d.value->get<node::Convert>()) {
      // The conversion's pair binds straight to the two names.
      Value err = Value::unit();
      Ev ev = eval_convert(*conv, &err);
      if (ev.kind == Ev::Ret || err.is(Value::Unit)) return define_from(d, ev);
      bind(d.names[0], std::move(ev.v));
      bind(d.names[1], std::move(err));
      return Flow{};
    }
  }
  Ev ev = eval(*d.value);
  return define_from(d, ev);
}

// `s = s + t` and `xs = append(xs, ...)` on a string or list that only the
// variable holds grow it in place: nobody else can see the old value, so
// this is the same as building a new one, without the quadratic copying.
// The value read before the operand is kept, as the operand may reassign
// the variable or share its value; growing in place is only done when,
// after the operand, the variable still holds that value and nothing else
// does. The resolver chose the shape; returns false when the variable's
// value does not allow it.
bool Interp::grow_in_place(const node::Assign& a, Cell* cell, Flow& flow) {
  const bool is_append = a.shape == AssignShape::GrowAppend;
  const Expr* extra = is_append ? a.value->as<node::Call>().args[1].get()
                                : a.value->as<node::Binary>().right.get();
  if (cell->writing) return false;
  const Value::Tag tag = cell->v.tag();
  if (tag != Value::Str && tag != Value::List) return false;
  if (is_append && tag != Value::List) return false;
  const Value old = cell->v;
  Ev ev = eval(*extra);
  if (ev.kind == Ev::Ret) {
    flow = returning(std::move(ev.v));
    return true;
  }
  if (ev.kind == Ev::PyErr) unhandled_py(ev.v.err());
  if (cell->writing) fault("internal: variable cell aliased during assignment");
  Value& cur = cell->v;
  // Held by the variable and by `old`, nothing else.
  const Obj* held = tag == Value::Str ? static_cast<const Obj*>(old.str_obj()) : old.list_obj();
  const Obj* now = cur.tag() != tag          ? nullptr
                   : tag == Value::Str ? static_cast<const Obj*>(cur.str_obj())
                                       : cur.list_obj();
  const bool alone = now == held && held->rc == 2;
  if (is_append) {
    if (!list_fits(old.items().size() + 1)) fault(msg::kListTooLarge);
    if (alone) {
      cur.items().push_back(std::move(ev.v));
    } else {
      ValueArray items;
      items.reserve(old.items().size() + 1);
      items.append(old.items().begin(), old.items().end());
      items.push_back(std::move(ev.v));
      cur = Value::list(std::move(items));
    }
  } else if (ev.v.is(Value::Py)) {
    Ev r = py_binop(BinOp::Add, old, ev.v);
    if (r.kind == Ev::PyErr) unhandled_py(r.v.err());
    cur = std::move(r.v);
  } else if (ev.v.tag() != tag) {
    binop(BinOp::Add, old, ev.v);  // faults: the kinds do not combine
  } else if (tag == Value::Str && alone) {
    if (!str_fits(old.text().size() + ev.v.text().size())) fault(msg::kStrTooLarge);
    cur.str_obj()->append(*ev.v.str_obj());
  } else if (tag == Value::List && alone) {
    if (!list_fits(old.items().size() + ev.v.items().size())) fault(msg::kListTooLarge);
    auto& items = cur.items();
    items.append(ev.v.items().begin(), ev.v.items().end());
  } else {
    cur = binop(BinOp::Add, old, ev.v);
  }
  flow = Flow{};
  return true;
}

void Interp::no_target(const Cell* c, const node::Ident& id) {
  if (!c) fault("undefined: " + id.name.text);
  fault("internal: variable cell aliased during assignment");
}

// Each shape and plan of an assignment has its own function, so the
// common ones (a number into a variable) set up no more than they use.
Flow Interp::exec_assign(const node::Assign& a) {
  if (a.shape == AssignShape::Path) return exec_path_assign(a);
  if (a.plan == NumPlan::Int) return assign_num<int64_t>(a);
  if (a.plan == NumPlan::Float) return assign_num<double>(a);
  return assign_value(a);
}

// The variable an assignment writes, found before its value runs.
Cell* Interp::target_cell(const node::Ident& id) const {
  return is_variable(id.res) ? cell_of(id.res) : nullptr;
}

template <class T>
Flow Interp::assign_num(const node::Assign& a) {
  const auto& id = a.target->as<node::Ident>();
  Cell* c = target_cell(id);
  T r;
  if (!num_of(*a.value, r)) return assign_outcome(c, id);
  assign_target(c, id).set_number(r);
  return Flow{};
}

Flow Interp::assign_value(const node::Assign& a) {
  const auto& id = a.target->as<node::Ident>();
  Cell* c = target_cell(id);
  if (c && a.shape != AssignShape::Whole && (c->v.is(Value::Str) || c->v.is(Value::List)))
    if (Flow flow; grow_in_place(a, c, flow)) return flow;
  spill_ = eval(*a.value);
  return assign_outcome(c, id);
}

// Assigns the value's outcome, waiting in `spill_`, to a variable.
Flow Interp::assign_outcome(Cell* c, const node::Ident& id) {
  Ev v = take_spill();
  if (v.kind == Ev::Ret) return returning(std::move(v.v));
  if (v.kind == Ev::PyErr) unhandled_py(v.v.err());
  assign_target(c, id) = std::move(v.v);
  return Flow{};
}

// Reading a path for writing, as `peek` reads one: the variable, struct
// fields (a shared struct payload is cloned first, as any write through a
// path does) and list elements at indices that run no code. A path that
// passes through one list twice is left to the generic assignment, which
// faults; `lists` holds those passed so far.
Value* Interp::poke(const Expr& target, PathLists& lists) {
  switch (target.kind()) {
    case ExprKind::Ident:
      return poke_var(target.as<node::Ident>());
    case ExprKind::Field: {
      // A field of an element (`bs[i].x = v`), the usual shape of a path,
      // without going round again.
      const auto& f = target.as<node::Field>();
      const auto* x = f.recv->get<node::Index>();
      Value* v = x ? poke_element(*x, lists) : poke(*f.recv, lists);
      if (!v || !v->is(Value::Struct)) return nullptr;
      StructObj* s = v->struct_obj();
      if (s->rc > 1) s = v->unique_struct();
      const int i = field_at(*s->type, f);
      return i < 0 ? nullptr : &s->fields[static_cast<size_t>(i)];
    }
    case ExprKind::Index:
      return poke_element(target.as<node::Index>(), lists);
    default:
      return nullptr;
  }
}

Value* Interp::poke_var(const node::Ident& id) {
  if (!is_variable(id.res)) return nullptr;
  Cell* c = cell_of(id.res);
  return c && !c->writing ? &c->v : nullptr;
}

Value* Interp::poke_element(const node::Index& x, PathLists& lists) {
  int64_t i;
  if (const auto* n = x.index->get<node::Int>()) {
    i = n->value;
  } else {
    const Value* k = peek(*x.index);
    if (!k || !k->is(Value::Int)) return nullptr;
    i = k->as_int();
  }
  const auto* id = x.base->get<node::Ident>();
  Value* v = id ? poke_var(*id) : poke(*x.base, lists);
  if (!v || !v->is(Value::List)) return nullptr;
  ListObj* l = v->list_obj();
  if (l->writing || i < 0 || static_cast<uint64_t>(i) >= l->items.size()) return nullptr;
  if (lists.n == std::size(lists.seen) ||
      std::find(lists.seen, lists.seen + lists.n, l) != lists.seen + lists.n)
    return nullptr;
  lists.seen[lists.n++] = l;
  return &l->items[static_cast<size_t>(i)];
}

Value* Interp::store_target(const Expr& target, PathLists& lists) {
  if (const auto* x = target.get<node::Index>())
    if (Value* v = map_slot(*x)) return v;
  return poke(target, lists);
}

// Null where the generic assignment decides: a map being written through,
// a key of no map kind, a new key past the map's bound.
Value* Interp::map_slot(const node::Index& x) {
  if (x.base->kind() != ExprKind::Ident) return nullptr;
  const NameRes& r = x.base->as<node::Ident>().res;
  Cell* c = is_variable(r) ? cell_of(r) : nullptr;
  if (!c || c->writing || !c->v.is(Value::Map)) return nullptr;
  std::optional<MapKey> key;
  if (x.index->kind() == ExprKind::Int)
    key = MapKey::of_int(x.index->as<node::Int>().value);
  else if (const Value* k = operand(*x.index))
    key = MapKey::from_value(*k);
  MapObj* m = c->v.map_obj();
  if (!key || m->writing || m->map.size() >= budget_.map_items) return nullptr;
  return &m->map.slot(std::move(*key));
}

Flow Interp::exec_path_assign(const node::Assign& a) {
  PathLists lists;
  if (a.plan == NumPlan::Int) {
    int64_t r;
    if (!int_of(*a.value, r)) return path_outcome(a);
    if (Value* dst = store_target(*a.target, lists)) {
      dst->set_int(r);
      return Flow{};
    }
    return assign_steps(a, Value::integer(r));
  }
  if (a.plan == NumPlan::Float) {
    double r;
    if (!float_of(*a.value, r)) return path_outcome(a);
    if (Value* dst = store_target(*a.target, lists)) {
      dst->set_float(r);
      return Flow{};
    }
    return assign_steps(a, Value::flt(r));
  }
  spill_ = eval(*a.value);
  return path_outcome(a);
}

// Assigns the value's outcome, waiting in `spill_`, along a path.
Flow Interp::path_outcome(const node::Assign& a) {
  Ev v = take_spill();
  if (v.kind == Ev::Ret) return returning(std::move(v.v));
  if (v.kind == Ev::PyErr) unhandled_py(v.v.err());
  PathLists lists;
  if (Value* dst = store_target(*a.target, lists)) {
    *dst = std::move(v.v);
    return Flow{};
  }
  return assign_steps(a, std::move(v.v));
}

// The general assignment along a path: its index keys evaluated, then
// every step walked with the containers passed marked as being written.
Flow Interp::assign_steps(const node::Assign& a, Value v) {
  std::vector<Step> steps;
  if (!step_lists_.empty()) {
    steps = std::move(step_lists_.back());
    step_lists_.pop_back();
  }
  struct GiveBack {
    std::vector<std::vector<Step>>& lists;
    std::vector<Step>& steps;
    ~GiveBack() {
      steps.clear();
      lists.push_back(std::move(steps));
    }
  } give_back{step_lists_, steps};
  const Expr* t = a.target.get();
  for (;;) {
    if (const auto* f = t->get<node::Field>()) {
      steps.push_back(Step{true, f->name.sym, {}});
      t = f->recv.get();
    } else if (const auto* x = t->get<node::Index>()) {
      KELVO_STMT_EVAL(k, *x->index);
      steps.push_back(Step{false, kNoSym, std::move(k.v)});
      t = x->base.get();
    } else if (t->get<node::Ident>()) {
      break;
    } else {
      fault(msg::kCannotAssign);
    }
  }
  std::reverse(steps.begin(), steps.end());
  const auto& root = t->as<node::Ident>();
  if (Cell* c = is_variable(root.res) ? cell_of(root.res) : nullptr) {
    if (c->writing) fault("internal: variable cell aliased during assignment");
    std::optional<std::string> msg;
    {
      WriteMark mark(c->writing);
      msg = assign_into(c->v, steps, 0, std::move(v));
    }
    if (msg) fault(std::move(*msg));
    return Flow{};
  }
  if (!steps.empty() && root.res.kind == NameKind::PyModule) {
    if (auto msg = py_assign(py_module(root), steps, 0, std::move(v))) fault(std::move(*msg));
    return Flow{};
  }
  fault("undefined: " + root.name.text);
}

std::optional<std::string> Interp::assign_into(Value& target, std::span<Step> steps, size_t at,
                                               Value v) {
  if (at == steps.size()) {
    target = std::move(v);
    return std::nullopt;
  }
  if (at > steps.size()) return std::string("internal: assignment path underflow");
  const Step& st = steps[at];
  switch (target.tag()) {
    case Value::List: {
      if (st.field) return std::string(msg::kCannotAssignField);
      if (!st.key.is(Value::Int)) return std::string("index must be int");
      ListObj* l = target.list_obj();
      if (l->writing) return std::string(msg::kPathAliases);
      const int64_t i = st.key.as_int();
      if (i < 0 || static_cast<uint64_t>(i) >= l->items.size())
        return "index out of bounds: " + std::to_string(i) + " of " +
               std::to_string(l->items.size());
      Value& elem = l->items[static_cast<size_t>(i)];
      if (at + 1 == steps.size()) {
        elem = std::move(v);
        return std::nullopt;
      }
      Value keep = target;  // the list stays alive while it is written through
      WriteMark mark(l->writing);
      return assign_into(elem, steps, at + 1, std::move(v));
    }
    case Value::Map:
      return assign_map(target, steps, at, std::move(v));
    case Value::Py:
      return py_assign(target, steps, at, std::move(v));
    case Value::Struct: {
      if (!st.field) return std::string(msg::kCannotIndex);
      StructObj* s = target.unique_struct();
      const int i = s->type->field_index(st.name);
      if (i < 0) return std::string("unknown field");
      return assign_into(s->fields[static_cast<size_t>(i)], steps, at + 1, std::move(v));
    }
    default:
      if (st.field) return std::string(msg::kCannotAssignField);
      if (target.is(Value::Str)) return std::string("cannot assign into a string");
      return std::string(msg::kCannotIndex);
  }
}

std::optional<std::string> Interp::assign_map(Value& target, std::span<Step> steps, size_t at,
                                              Value v) {
  const Step& st = steps[at];
  if (st.field) return std::string(msg::kCannotAssignField);
  auto key = MapKey::from_value(st.key);
  if (!key) return std::string(msg::kBadMapKey);
  MapObj* m = target.map_obj();
  if (m->writing) return std::string(msg::kPathAliases);
  if (at + 1 == steps.size()) {
    if (m->map.size() >= budget_.map_items && m->map.find(*key) == m->map.end()) [[unlikely]]
      return std::string(msg::kMapTooLarge);
    m->map.insert_or_assign(std::move(*key), std::move(v));
    return std::nullopt;
  }
  auto it = m->map.find(*key);
  if (it == m->map.end()) return std::string("missing key");
  Value keep = target;
  WriteMark mark(m->writing);
  return assign_into(it.value(), steps, at + 1, std::move(v));
}

// ---- loops ----

// Every iteration binds the loop's names to fresh cells in the loop's scope
// (the caller's), dropping what the previous iteration's body defined. A
// cell of the previous iteration that nothing captured is reused: nobody
// can tell it from a fresh one, and it saves an allocation per iteration.
Flow Interp::run_iteration(const node::ForRange& f, const Value* vals, size_t n) {
  tick();
  release_slots(f.body.scope_lo, f.body.scope_hi);
  for (size_t k = 0; k < f.names.size() && k < n; ++k) {
    const uint32_t slot = f.names[k].slot;
    if (slot == kNoSlot) continue;
    Cell*& c = frame_[slot];
    if (c && c->rc == 1) {
      c->v = vals[k];
    } else {
      if (c) c->release();
      c = new_cell(f.names[k], Value(vals[k]));
    }
  }
  return run_loop_body(f);
}

inline Flow Interp::run_loop_body(const node::ForRange& f) {
  for (const Stmt& s : f.body) {
    Flow fl = exec_stmt(s);
    if (fl.kind == Flow::Continue) break;
    if (fl.kind != Flow::Normal) return fl;
  }
  return Flow{};
}

Flow Interp::exec_for_range(const node::ForRange& f) {
  KELVO_STMT_EVAL(r, *f.iter);
  Flow fl = range_over(f, r.v);
  for (const Name& n : f.names)
    if (n.slot != kNoSlot) release_slots(n.slot, n.slot + 1);
  release_slots(f.body.scope_lo, f.body.scope_hi);
  return fl;
}

Flow Interp::range_over(const node::ForRange& f, const Value& it) {
  switch (it.tag()) {
    case Value::Int: {
      // The count binds its one name in place: an int needs no fresh cell
      // when nothing captured the previous one.
      const uint32_t slot = f.names.empty() ? kNoSlot : f.names[0].slot;
      for (int64_t i = 0; i < it.as_int(); ++i) {
        tick();
        release_slots(f.body.scope_lo, f.body.scope_hi);
        if (slot != kNoSlot) {
          Cell*& c = frame_[slot];
          if (c && c->rc == 1) {
            c->v.set_int(i);
          } else {
            if (c) c->release();
            c = new_cell(f.names[0], Value::integer(i));
          }
        }
        Flow fl = run_loop_body(f);
        if (fl.kind == Flow::Break) break;
        if (fl.kind == Flow::Return) return fl;
      }
      return Flow{};
    }
    case Value::Str: {
      // Characters are taken one at a time: a string never changes while
      // the loop holds it, and a long one is not copied into a list first.
      const Value keep = it;
      const StrObj& text = *keep.str_obj();
      const std::string_view s = text.text();
      int64_t i = 0;
      for (size_t at = 0; at < s.size(); ++i) {
        const size_t from = at;
        at = utf8::next(s, at);
        Value vals[2] = {Value::integer(i),
                         at - from == 1 ? Value::ascii_char(s[from]) : text.char_at(from, at)};
        Flow fl = run_iteration(f, vals, 2);
        if (fl.kind == Flow::Break) break;
        if (fl.kind == Flow::Return) return fl;
      }
      return Flow{};
    }
    case Value::List:
      return list_range(f, it);
    case Value::Map:
      return map_range(f, it);
    case Value::Py:
      return py_range(f, it);
    default:
      fault("cannot range over this value");
  }
}

Flow Interp::list_range(const node::ForRange& f, const Value& list) {
  const Value keep = list;
  const auto& items = keep.items();
  const size_t start = items.size();
  for (size_t i = 0; i < start && i < items.size(); ++i) {
    Value vals[2] = {Value::integer(static_cast<int64_t>(i)), items[i]};
    Flow fl = run_iteration(f, vals, 2);
    if (fl.kind == Flow::Break) break;
    if (fl.kind == Flow::Return) return fl;
  }
  return Flow{};
}

Flow Interp::map_range(const node::ForRange& f, const Value& map) {
  const Value keep = map;
  ValueMap& m = keep.map_obj()->map;
  if (m.pinned()) return map_range_copy(f, m);
  // By position: the walk follows the keys present at the start, however
  // the body changes the map.
  ValueMap::Walk walk(m);
  while (const auto* e = walk.next()) {
    Value vals[2] = {e->first.value(), e->second};
    Flow fl = run_iteration(f, vals, 2);
    if (fl.kind == Flow::Break) break;
    if (fl.kind == Flow::Return) return fl;
  }
  return Flow{};
}

// A loop over a map that an enclosing loop is walking: over a copy of the
// keys, each looked up again when its turn comes.
Flow Interp::map_range_copy(const node::ForRange& f, const ValueMap& m) {
  std::vector<MapKey> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  for (const MapKey& k : keys) {
    auto found = m.find(k);
    if (found == m.end()) continue;
    Value vals[2] = {k.value(), found->second};
    Flow fl = run_iteration(f, vals, 2);
    if (fl.kind == Flow::Break) break;
    if (fl.kind == Flow::Return) return fl;
  }
  return Flow{};
}

}  // namespace kelvo
