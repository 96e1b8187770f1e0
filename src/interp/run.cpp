// The evaluator of the lowered form: one small case per operation, each
// with its fast path inline and the generic path behind it. What a
// specialised operation cannot do itself (a value of another kind, a
// Python operand, an unbound variable) goes to the general evaluation,
// so the outcome and every fault are those of the generic path.
#include "base/messages.h"
#include "base/stack_guard.h"
#include "interp/arith.h"
#include "interp/interp.h"

namespace kelvo {

namespace {

// An operand that runs no code: reading it cannot change another operand.
bool quiet(const LExpr& e) {
  return e.op == LOp::Local || e.op == LOp::Int || e.op == LOp::Float || e.op == LOp::Bool;
}

}  // namespace

Ev Interp::run(const LExpr& e) {
  switch (e.op) {
    case LOp::Int:
      return Ev::val(Value::integer(e.i));
    case LOp::Float:
      return Ev::val(Value::flt(e.f));
    case LOp::Bool:
      return Ev::val(Value::boolean(e.i != 0));
    case LOp::Local:
      if (const Cell* c = frame_[e.slot]) [[likely]]
        return Ev::val(c->v);
      return eval(*e.src);
    case LOp::Arith: {
      int64_t x, y;
      Ev out;
      if (int_at(*e.a, x) && int_at(*e.b, y) && num_op(e.bin, x, y, out.v)) [[likely]]
        return out;
      return run_arith(e);
    }
    case LOp::And:
    case LOp::Or:
      return run_logic(e);
    case LOp::Call:
      return run_call(e);
    case LOp::Eval:
      break;
  }
  return eval(*e.src);
}

// Ints and floats; anything else (a value of another kind, a
// Python operand) as the generic operator does it. A variable is read
// where it lies unless code runs before its value is used.
[[gnu::noinline]] Ev Interp::run_arith(const LExpr& e) {
  Ev l, r;
  const Value* x;
  if (const Cell * c; e.a->op == LOp::Local && quiet(*e.b) && (c = frame_[e.a->slot])) {
    x = &c->v;
  } else {
    l = run(*e.a);
    if (l.kind != Ev::Val) return l;
    x = &l.v;
  }
  const Value* y;
  if (const Cell * c; e.b->op == LOp::Local && (c = frame_[e.b->slot])) {
    y = &c->v;
  } else if (e.b->op == LOp::Int) {
    r.v = Value::integer(e.b->i);
    y = &r.v;
  } else {
    r = run(*e.b);
    if (r.kind != Ev::Val) return r;
    y = &r.v;
  }
  Ev out;
  if (x->is(Value::Int) && y->is(Value::Int)) [[likely]] {
    if (num_op(e.bin, x->as_int(), y->as_int(), out.v)) [[likely]]
      return out;
    int_fault(e.bin, y->as_int());
  }
  if (x->is(Value::Float) && y->is(Value::Float) &&
      num_op(e.bin, x->as_float(), y->as_float(), out.v))
    return out;
  return combine(e.bin, *x, *y);
}

Ev Interp::run_logic(const LExpr& e) {
  Ev l = run(*e.a);
  if (l.kind != Ev::Val) return l;
  const bool lt = l.v.is_true();
  if (e.op == LOp::And ? !lt : lt) return Ev::val(Value::boolean(lt));
  Ev r = run(*e.b);
  if (r.kind != Ev::Val) return r;
  return Ev::val(Value::boolean(r.v.is_true()));
}

Flow Interp::stop(Ev& ev) {
  if (ev.kind == Ev::PyErr) unhandled_py(ev.v.err());
  return returning(std::move(ev.v));
}

// The dispatcher keeps no stack frame of its own: each operation is a tail
// call into its own routine.
Flow Interp::run_stmt(const LStmt& s) {
  line_ = s.line;
  switch (s.op) {
    case LStmtOp::Define:
      return run_define(s);
    case LStmtOp::Assign:
      return run_assign(s);
    case LStmtOp::Eval:
      return run_eval(s);
    case LStmtOp::Return:
      return run_returning(s);
    case LStmtOp::If:
      return run_if(s);
    case LStmtOp::Range:
      return run_range(s);
    case LStmtOp::While:
      return run_while(s);
    case LStmtOp::Break:
      return Flow{Flow::Break};
    case LStmtOp::Continue:
      return Flow{Flow::Continue};
    case LStmtOp::Exec:
      break;
  }
  return exec_stmt(*s.src);
}

Flow Interp::run_define(const LStmt& s) {
  Ev ev = run(*s.value);
  if (ev.kind == Ev::Val) [[likely]] {
    bind_fresh_at(s.slot, s.captured, std::move(ev.v));
    return Flow{};
  }
  if (ev.kind == Ev::Ret) return returning(std::move(ev.v));
  bind_at(s.slot, s.captured, std::move(ev.v));  // a failed Python chain binds its error
  return Flow{};
}

Flow Interp::run_assign(const LStmt& s) {
  // The variable is found before its new value runs, as the generic
  // assignment finds it.
  Cell* c = s.target_captured ? captured_[s.slot] : frame_[s.slot];
  const LExpr& v = *s.value;
  if (int64_t x, y; v.op == LOp::Arith && int_at(*v.a, x) && int_at(*v.b, y) && c && !c->writing) {
    // Ints read in place, as loop arithmetic mostly is: no value made.
    Value out;
    if (num_op(v.bin, x, y, out)) [[likely]] {
      c->v = std::move(out);
      return Flow{};
    }
  }
  Ev ev = run(v);
  if (ev.kind != Ev::Val) [[unlikely]]
    return stop(ev);
  if (!c || c->writing) [[unlikely]]
    no_target(c, s.src->as<node::Assign>().target->as<node::Ident>());
  c->v = std::move(ev.v);
  return Flow{};
}

Flow Interp::run_eval(const LStmt& s) {
  Ev ev = run(*s.value);
  if (ev.kind != Ev::Val) [[unlikely]]
    return stop(ev);
  return Flow{};
}

Flow Interp::run_returning(const LStmt& s) {
  Ev ev = run(*s.value);
  return stop(ev);
}

Flow Interp::run_if(const LStmt& s) {
  for (const auto& [cond, blk] : s.arms) {
    Ev c;
    const int h = test(*cond, c);
    if (h < 0) [[unlikely]]
      return stop(c);
    if (h) return run_block(*blk);
  }
  if (s.els) return run_block(*s.els);
  return Flow{};
}

Flow Interp::run_while(const LStmt& s) {
  for (;;) {
    tick();
    if (s.value) {
      Ev c;
      const int h = test(*s.value, c);
      if (h < 0) [[unlikely]]
        return stop(c);
      if (!h) break;
    }
    const Flow fl = run_block(*s.body);
    if (fl.kind == Flow::Return) return fl;
    if (fl.kind == Flow::Break) break;
  }
  return Flow{};
}

Flow Interp::run_block(const LBlock& b) {
  if (stack_nearly_full()) fault(msg::kStackExhausted);
  for (const LStmt* s : b.stmts) {
    const Flow fl = run_stmt(*s);
    if (fl.kind != Flow::Normal) {
      release_slots(b.scope_lo, b.scope_hi);
      return fl;
    }
  }
  release_slots(b.scope_lo, b.scope_hi);
  return Flow{};
}

Ev Interp::run_lowered(const LBlock& body) {
  for (const LStmt* s : body.stmts) {
    if (s->op == LStmtOp::Return) {
      // Straight to the caller, without passing through a statement's outcome.
      line_ = s->line;
      Ev ev = run(*s->value);
      if (ev.kind == Ev::PyErr) [[unlikely]]
        unhandled_py(ev.v.err());
      ev.kind = Ev::Val;
      return ev;
    }
    const Flow fl = run_stmt(*s);
    if (fl.kind == Flow::Return) return Ev::val(take_return());
    if (fl.kind != Flow::Normal) break;
  }
  return Ev::val(Value::unit());
}

Flow Interp::run_loop_body(const LBlock& b) {
  for (const LStmt* s : b.stmts) {
    const Flow fl = run_stmt(*s);
    if (fl.kind == Flow::Continue) break;
    if (fl.kind != Flow::Normal) return fl;
  }
  return Flow{};
}

// A count is walked right here; anything else is ranged over generically.
// Either way the loop's variables end with it.
Flow Interp::run_range(const LStmt& s) {
  Ev it = run(*s.value);
  if (it.kind != Ev::Val) [[unlikely]]
    return stop(it);
  const Flow fl = it.v.is(Value::Int) ? range_int(s, it.v.as_int())
                                      : range_over(s.src->as<node::ForRange>(), it.v);
  if (s.slot != kNoSlot) release_slots(s.slot, s.slot + 1);
  if (s.slot2 != kNoSlot) release_slots(s.slot2, s.slot2 + 1);
  release_slots(s.body->scope_lo, s.body->scope_hi);
  return fl;
}

// The count binds its one name in place: an int needs no fresh cell when
// nothing captured the previous one.
Flow Interp::range_int(const LStmt& s, int64_t n) {
  const LBlock& body = *s.body;
  for (int64_t i = 0; i < n; ++i) {
    tick();
    release_slots(body.scope_lo, body.scope_hi);
    if (s.slot != kNoSlot) {
      Cell*& c = frame_[s.slot];
      if (c && c->rc == 1) {
        c->v.set_int(i);
      } else {
        if (c) c->release();
        c = new_cell_at(s.slot, s.captured, Value::integer(i));
      }
    }
    const Flow fl = run_loop_body(body);
    if (fl.kind == Flow::Break) break;
    if (fl.kind == Flow::Return) return fl;
  }
  return Flow{};
}

}  // namespace kelvo
