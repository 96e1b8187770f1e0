// Expressions: every expression kind gets its type here (calls and method
// calls in call.cpp). No implicit numeric conversion, equality only on
// scalars, options that must be checked before use, Python operations
// that form one fallible unit, conversions that may fail.
#include "base/messages.h"
#include "base/symbols.h"
#include "check/checker.h"
#include "check/sigs.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

Type t_of(Kind k) { return Type::of(k); }

// The types that `==` and `!=` compare and that convert to py. Unknown is not among them, so a
// caller that must let a failed expression through has to test for it separately.
bool is_scalar(Type t) {
  return t.is(Kind::Int) || t.is(Kind::Float) || t.is(Kind::Bool) || t.is(Kind::Str);
}

constexpr std::string_view kMultiValue = "multiple values in single-value context";

// The module and short name of a qualified name, split at the last dot.
std::pair<std::string_view, std::string_view> split_qualified(std::string_view name) {
  // `a.b.C` gives `a.b` and `C`, while a plain `C` gives an empty module, which the callers take
  // to mean that no export rule applies. Both views point into the argument, so its text must
  // outlive them.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {{}, name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

// A single type maps by number, a kind of value 3 becoming the StaticTy of value 4. The two enums
// must therefore keep the same order, one apart, and a kind added or moved in one needs the same
// change in the other.
StaticTy static_ty(const ExprTy& t) {
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      return static_cast<StaticTy>(static_cast<int>(t.type().kind()) + 1);
    case ExprTy::Kind::Multi:
      return t.fallible() ? StaticTy::Fallible : StaticTy::Multi;
    case ExprTy::Kind::PyChain:
      return StaticTy::PyChain;
  }
  return StaticTy::Unknown;
}

// The common way in for typing an expression: it stores the static type in the node and feeds the
// record. `expected` is only a hint, which list literals and lambdas use to fill in types they
// lack; nothing here compares the result with it, so a caller that requires a type must test that
// itself.
ExprTy Checker::check_expr(Expr& e, Expected expected) {
  const ExprTy t = expr_kind(e, expected);
  set_ty(e, static_ty(t));
  // Operands pass through here while expr_kind runs, so they are recorded before the expression
  // that holds them. The record keeps the address of the node, which must stay put for as long as
  // the record is read.
  if (recording_ && !quiet_) options_.record->exprs.emplace_back(&e, t);
  return t;
}

// For places that need exactly one plain value. Several values give Unknown after the report, but
// an unhandled Python chain goes on as py, so the rules for py operands still apply to what
// surrounds it.
Type Checker::expr_one(Expr& e, Expected expected) {
  const ExprTy t = check_expr(e, expected);
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      return t.type();
    case ExprTy::Kind::Multi:
      diag(e.span, std::string(kMultiValue));
      return Type();
    case ExprTy::Kind::PyChain:
      diag(e.span,
           "error result must be handled: prefix with check, destructure (v, err := ...), or "
           "convert (int(...), str(...), ...)");
      return t_of(Kind::Py);
  }
  return Type();
}

// Like expr_one, except that an unhandled Python chain is accepted as py. The caller takes over
// its error: binary, field and index pass on a chain of their own, and convert turns it into a
// value and an error.
Type Checker::expr_pyish(Expr& e, Expected expected) {
  const ExprTy t = check_expr(e, expected);
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      return t.type();
    case ExprTy::Kind::Multi:
      diag(e.span, std::string(kMultiValue));
      return Type();
    case ExprTy::Kind::PyChain:
      return t_of(Kind::Py);
  }
  return Type();
}

// The order of the types matters: `expected` is the side that receives the value. binary_native
// relies on the same direction when it tries both orders for a list concatenation.
void Checker::expect_accepts(Type expected, Type actual, Span at) {
  if (!accepts(expected, actual))
    diag(at, "expected " + to_string(expected) + ", got " + to_string(actual));
}

// Picks the rule by node kind. Rules that can yield several values or a Python chain return an
// ExprTy themselves; the others return a Type, which is wrapped as a single value here.
ExprTy Checker::expr_kind(Expr& e, Expected expected) {
  using namespace node;
  const Span at = e.span;
  switch (e.kind()) {
    case ExprKind::Int:
      return ExprTy::single(t_of(Kind::Int));
    case ExprKind::Float:
      return ExprTy::single(t_of(Kind::Float));
    case ExprKind::Str:
      return ExprTy::single(t_of(Kind::Str));
    case ExprKind::Bool:
      return ExprTy::single(t_of(Kind::Bool));
    case ExprKind::None:
      // `none` alone does not say which option it belongs to, so its inner type stays Unknown.
      return ExprTy::single(Type::opt(Type()));
    case ExprKind::Ident:
      return ExprTy::single(ident(e, e.as<Ident>()));
    case ExprKind::List:
      return ExprTy::single(list_lit(e.as<List>(), at, expected));
    case ExprKind::TypedList:
      return ExprTy::single(typed_list(e.as<TypedList>(), at));
    case ExprKind::MapLit:
      return ExprTy::single(map_lit(e.as<MapLit>(), at));
    case ExprKind::StructLit:
      return ExprTy::single(struct_lit(e.as<StructLit>(), at));
    case ExprKind::Unary:
      return ExprTy::single(unary(e.as<Unary>(), at));
    case ExprKind::Binary:
      return binary(e.as<Binary>(), at);
    case ExprKind::Call: {
      auto& c = e.as<Call>();
      // The named arguments come second because their rule needs the type of the call's result.
      const ExprTy t = call(c, at);
      check_named(c.named, t, at);
      return t;
    }
    case ExprKind::MethodCall: {
      auto& m = e.as<MethodCall>();
      const ExprTy t = method(m, at);
      check_named(m.named, t, at);
      return t;
    }
    case ExprKind::Field:
      return field(e.as<Field>(), at);
    case ExprKind::Index:
      return index(e.as<Index>(), at);
    case ExprKind::Slice:
      return ExprTy::single(slice(e.as<Slice>(), at));
    case ExprKind::Lambda:
      return ExprTy::single(lambda(e.as<Lambda>(), at, expected));
    case ExprKind::Check:
      return check(e.as<Check>(), at);
    case ExprKind::Convert:
      return convert(e.as<Convert>(), at);
  }
  return ExprTy::single(Type());
}

// ---- names and literals ----

Type Checker::ident(const Expr& e, node::Ident& n) {
  // The search runs from variables to functions to imports, and the first hit wins, so a local
  // variable hides a function of the same name. `n.res` is set on each path, even for a name that
  // turns out to be undefined.
  const Sym name = name_sym(n.name);
  if (const Binding* b = lookup(name)) {
    note_use(e, *b);
    n.res = variable(*b, name);
    return b->type;
  }
  n.res = outside(name);
  if (const FnSig* f = function(name)) return f->type;
  // An imported Python module is an ordinary py value, so using its members builds a fallible
  // chain. Other imports get a module type, whose members field() looks up by name.
  if (const Import* imp = import_of(name))
    return imp->kind == Import::PyModule ? t_of(Kind::Py) : Type::module(imp->module);
  diag(e.span, "undefined: " + n.name.text);
  return Type();
}

Type Checker::list_lit(node::List& l, Span at, Expected expected) {
  // Without a hint the first item of known type sets the element type. In `[[1], []]` the first
  // item makes it list[int], which then serves as the hint for the empty one; in `[[], [1]]` the
  // empty list comes first, has no hint and is reported.
  Type elem = expected && expected->is(Kind::List) ? expected->elem() : Type();
  if (l.items.empty() && !(expected && expected->is(Kind::List)))
    diag(at, "cannot infer element type of []; use it where a list type is expected");
  for (auto& item : l.items) {
    const Type t = expr_one(*item, elem);
    // An item that failed leaves the element type open, so the next one can still set it and no
    // mismatch is reported against Unknown.
    if (elem.is(Kind::Unknown))
      elem = t;
    else
      expect_accepts(elem, t, item->span);
  }
  return Type::list(elem);
}

Type Checker::typed_list(node::TypedList& l, Span at) {
  // The written type is fixed before any item is seen, so an empty literal needs no hint, and each
  // item is held to that type rather than to the first item.
  const Type elem = resolve(*l.elem, at);
  for (auto& item : l.items) expect_accepts(elem, expr_one(*item, elem), item->span);
  return Type::list(elem);
}

Type Checker::map_lit(node::MapLit& m, Span at) {
  const Type key = map_key(*m.key, at);
  const Type value = resolve(*m.value, at);
  for (auto& [k, v] : m.entries) {
    expect_accepts(key, expr_one(*k, key), k->span);
    expect_accepts(value, expr_one(*v, value), v->span);
  }
  return Type::map(key, value);
}

Type Checker::struct_lit(node::StructLit& s, Span at) {
  const std::string& name = s.name.text;
  // The name is reserved only while the standard module `ctx` is imported under that name;
  // otherwise a struct called Ctx follows the ordinary rules. The type is still returned after the
  // report, so later uses of the value are typed normally.
  if (name == "Ctx") {
    const Import* ctx = import_of(intern("ctx"));
    if (ctx && ctx->kind == Import::StdModule) {
      diag(at, "Ctx cannot be constructed; use ctx.background()");
      for (auto& [n, v] : s.fields) quietly(*v);
      return Type::strukt(name);
    }
  }
  const Fields* fields = struct_fields(name);
  if (!fields) {
    diag(at, "unknown struct: " + name);
    // The field values have no declared types to be held against, but they are still walked so
    // that the names in them get bound.
    for (auto& [n, v] : s.fields) quietly(*v);
    return Type();
  }
  const auto [module, short_name] = split_qualified(name);
  if (!module.empty() && !trusts(module)) {
    if (!is_exported(short_name)) {
      diag(at, std::string(short_name) + " is not exported by " + std::string(module));
      for (auto& [n, v] : s.fields) quietly(*v);
      return Type();
    }
    // A literal has to give every field, so a single unexported one is enough to make the struct
    // impossible to build from outside its module.
    for (const auto& [fname, ft] : fields->list)
      if (!is_exported(fname)) {
        diag(at, name + " has unexported fields (" + fname + "); construct it inside " +
                     std::string(module));
        for (auto& [n, v] : s.fields) quietly(*v);
        return Type::strukt(name);
      }
  }
  // Marks the values typed against their declared field, so that the last loop does not go over
  // them a second time.
  std::vector<bool> checked(s.fields.size());
  for (const auto& [fname, ft] : fields->list) {
    bool given = false;
    for (size_t i = 0; i < s.fields.size(); ++i) {
      auto& [n, v] = s.fields[i];
      if (n.text == fname) {
        expect_accepts(ft, expr_one(*v, ft), v->span);
        checked[i] = true;
        given = true;
        break;
      }
    }
    if (!given) diag(at, "missing field: " + fname);
  }
  // Deals with what the declared fields did not claim: names the struct lacks are reported in the
  // order written, and values not yet typed are walked quietly.
  for (size_t i = 0; i < s.fields.size(); ++i) {
    auto& [n, v] = s.fields[i];
    bool known = false;
    for (const auto& f : fields->list) known = known || f.first == n.text;
    if (!known) diag(at, "unknown field: " + n.text);
    if (!checked[i]) quietly(*v);
  }
  return Type::strukt(name);
}

// ---- operators ----

Type Checker::unary(node::Unary& u, Span at) {
  const Type t = expr_one(*u.operand);
  // `!` gives bool even for a wrong operand, so a condition built on it is not reported again.
  // Negation instead keeps the type of its operand, int or float.
  if (!u.neg) {
    if (!t.is(Kind::Bool) && !t.is(Kind::Unknown)) diag(at, "! needs bool, got " + to_string(t));
    return t_of(Kind::Bool);
  }
  if (!t.is(Kind::Int) && !t.is(Kind::Float) && !t.is(Kind::Unknown))
    diag(at, "- needs int or float, got " + to_string(t));
  return t;
}

ExprTy Checker::binary(node::Binary& b, Span at) {
  const Type lt = expr_pyish(*b.left);
  // The left type is the hint for the right side, so in `xs + []` the empty list takes its element
  // type from `xs`. The left side gets no hint, so `[] + xs` is reported.
  const Type rt = expr_pyish(*b.right, lt);
  // One py operand makes the whole operation Python's, comparisons with `none` included. The
  // result is a single chain, so the errors of both operands and of the operator are handled once.
  // `&&` and `||` are refused because they need real bools.
  if (lt.is(Kind::Py) || rt.is(Kind::Py)) {
    if (b.op == BinOp::And || b.op == BinOp::Or) {
      diag(at, "&& and || need bool, got py");
      return ExprTy::single(Type());
    }
    return ExprTy::py_chain();
  }
  return ExprTy::single(binary_native(b.op, *b.left, *b.right, lt, rt, at));
}

Type Checker::binary_native(BinOp op, const Expr& l, const Expr& r, Type lt, Type rt, Span at) {
  // Set when an operand has already failed. The mismatch reports below are then held back, but
  // comparisons and logic still give bool.
  const bool lenient = lt.is(Kind::Unknown) || rt.is(Kind::Unknown);
  const Type boolean = t_of(Kind::Bool);
  auto cannot_compare = [&] {
    diag(at, "cannot compare " + to_string(lt) + " and " + to_string(rt));
  };
  switch (op) {
    case BinOp::MatMul:
      if (!lenient) diag(at, "@ needs py operands; there is no native matrix type");
      return Type();
    case BinOp::Eq:
    case BinOp::Ne:
      // This looks for the literal `none`, not for an option type. `x == none` is fine for an
      // option x and `1 == none` is reported, while two option variables fall to the scalar rule
      // and cannot be compared.
      if (l.get<node::None>() || r.get<node::None>()) {
        const Type other = l.get<node::None>() ? rt : lt;
        if (!other.is(Kind::Opt) && !other.is(Kind::Unknown))
          diag(at, "none only compares to option types");
      } else if (!lenient && !(is_scalar(lt) && lt == rt)) {
        cannot_compare();
      }
      return boolean;
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
      // Ordering needs two operands of the same type, so `1 < 2.0` is reported. Bool is left out,
      // although it can be compared with `==`.
      if (!lenient && !((lt.is(Kind::Int) || lt.is(Kind::Float) || lt.is(Kind::Str)) && lt == rt))
        cannot_compare();
      return boolean;
    case BinOp::And:
    case BinOp::Or:
      // Each side is tested and reported at its own position, so two wrong operands give two
      // messages.
      if (!lt.is(Kind::Bool) && !lt.is(Kind::Unknown))
        diag(l.span, "&& and || need bool, got " + to_string(lt));
      if (!rt.is(Kind::Bool) && !rt.is(Kind::Unknown))
        diag(r.span, "&& and || need bool, got " + to_string(rt));
      return boolean;
    default:
      break;
  }
  // Only arithmetic gets this far. Its result depends on both operands, so one Unknown makes it
  // Unknown, where a guess could cause false reports later.
  if (lenient) return Type();
  // Tested ahead of the general message at the end so that mixing numbers gets its own wording: `1
  // + 2.0` ends here, `1 + "a"` there.
  if ((lt.is(Kind::Int) && rt.is(Kind::Float)) || (lt.is(Kind::Float) && rt.is(Kind::Int))) {
    diag(at, "int and float do not mix");
    return Type();
  }
  if (lt.is(Kind::Int) && rt.is(Kind::Int)) return lt;
  if (lt.is(Kind::Float) && rt.is(Kind::Float)) {
    if (op != BinOp::Rem) return lt;
    diag(at, "% needs int operands");
    return Type();
  }
  if (op == BinOp::Add && lt.is(Kind::Str) && rt.is(Kind::Str)) return lt;
  if (op == BinOp::Add && lt.is(Kind::List) && rt.is(Kind::List)) {
    // The result takes the type of the side that can hold the other's elements, whichever side
    // that is. If neither can, the left type is kept after the report.
    if (accepts(lt, rt)) return lt;
    if (accepts(rt, lt)) return rt;
    diag(at,
         "cannot concat list[" + to_string(lt.elem()) + "] and list[" + to_string(rt.elem()) + "]");
    return lt;
  }
  diag(at, "cannot apply operator to " + to_string(lt) + " and " + to_string(rt));
  return Type();
}

// ---- field access, indexing, slicing ----

ExprTy Checker::field(node::Field& f, Span at) {
  // expr_pyish lets `a.b.c` on a Python value stay one chain, with one error for the whole path
  // instead of one at each dot.
  const Type recv = expr_pyish(*f.recv);
  const std::string& name = f.name.text;
  switch (recv.kind()) {
    case Kind::Py:
      return ExprTy::py_chain();
    case Kind::Opt:
      diag(at, "value might be none; check it before using ." + name);
      return ExprTy::single(Type());
    case Kind::Struct: {
      const Fields* fields = struct_fields(recv.name());
      if (fields)
        for (size_t i = 0; i < fields->list.size(); ++i) {
          const auto& [fname, ft] = fields->list[i];
          if (fname != name) continue;
          // Stores the field's position in declaration order, counted from 0: for fields x, y the
          // access `.y` stores 1. It has to agree with the order of the struct's field list.
          f.at = static_cast<uint32_t>(i);
          const auto [module, short_name] = split_qualified(recv.name());
          if (!module.empty() && !is_exported(name) && !trusts(module)) {
            diag(at, "field " + name + " of " + recv.name() + " is not exported");
            return ExprTy::single(Type());
          }
          return ExprTy::single(ft);
        }
      diag(at, recv.name() + " has no field " + name);
      return ExprTy::single(Type());
    }
    case Kind::Error:
      if (name == "msg" || name == "pytype" || name == "origin" || name == "traceback")
        return ExprTy::single(t_of(Kind::Str));
      // The cause is itself an `error?`, so `e.cause.msg` is reported by the option case above
      // until the cause has been checked for none.
      if (name == "cause") return ExprTy::single(err_opt());
      diag(at, "error has no field " + name);
      return ExprTy::single(Type());
    case Kind::Module: {
      const std::string& m = recv.name();
      const Import* imp = import_of(intern(m));
      const std::string first_class = msg::not_first_class(m, name);
      // Only constants of a standard module can be read as values. A function that exists, here or
      // in a file module, gets the message that it is not first class, which keeps it apart from a
      // name the module does not have.
      if (imp && imp->kind == Import::StdModule) {
        if (auto member = std_member(m, name)) {
          if (member->is_const) return ExprTy::single(member->type);
          diag(at, first_class);
          return ExprTy::single(Type());
        }
      } else if (function(intern(m + "." + name))) {
        diag(at, first_class);
        return ExprTy::single(Type());
      }
      diag(at, msg::no_member(m, name));
      return ExprTy::single(Type());
    }
    case Kind::Unknown:
      return ExprTy::single(Type());
    default:
      diag(at, to_string(recv) + " has no field " + name);
      return ExprTy::single(Type());
  }
}

ExprTy Checker::index(node::Index& x, Span at) {
  // Every case below also types the index expression, even when the base cannot be indexed, so its
  // names are bound and its own mistakes reported.
  const Type recv = expr_pyish(*x.base);
  const Type int_t = t_of(Kind::Int);
  switch (recv.kind()) {
    case Kind::Py:
      // Any single type will do as a Python index, but expr_one demands a handled value: in
      // `p[q.r]` with q a Python value, the inner chain is reported.
      expr_one(*x.index);
      return ExprTy::py_chain();
    case Kind::Str:
    case Kind::List: {
      const Type i = expr_one(*x.index, int_t);
      // Only the type of the index is tested; its value, and so its range, is not looked at.
      if (!i.is(Kind::Int) && !i.is(Kind::Unknown))
        diag(x.index->span, "index must be int, got " + to_string(i));
      return ExprTy::single(recv.is(Kind::Str) ? recv : recv.elem());
    }
    case Kind::Map:
      // For a map, elem() is the key type and value() the type stored under it. The key may be
      // absent, so the lookup gives an option: with a map from str to int, `m["a"]` is `int?`, and
      // adding 1 to it is reported until it is checked.
      expect_accepts(recv.elem(), expr_one(*x.index, recv.elem()), x.index->span);
      return ExprTy::single(Type::opt(recv.value()));
    case Kind::Unknown:
      expr_one(*x.index);
      return ExprTy::single(Type());
    default:
      expr_one(*x.index);
      diag(at, "cannot index " + to_string(recv));
      return ExprTy::single(Type());
  }
}

Type Checker::slice(node::Slice& s, Span at) {
  // expr_one rather than expr_pyish: unlike indexing, slicing does not continue a Python chain,
  // and a py base ends in the report below.
  const Type recv = expr_one(*s.base);
  // Both bounds are dereferenced, so a Slice node must carry an expression for each.
  for (Expr* bound : {s.lo.get(), s.hi.get()}) {
    const Type t = expr_one(*bound, t_of(Kind::Int));
    if (!t.is(Kind::Int) && !t.is(Kind::Unknown))
      diag(bound->span, "slice bound must be int, got " + to_string(t));
  }
  if (recv.is(Kind::Str) || recv.is(Kind::List) || recv.is(Kind::Unknown)) return recv;
  diag(at, "cannot slice " + to_string(recv));
  return Type();
}

// ---- lambdas, check, conversions ----

Type Checker::lambda(node::Lambda& l, Span at, Expected expected) {
  std::vector<Type> params;
  for (size_t i = 0; i < l.params.size(); ++i) {
    const Param& p = l.params[i];
    if (p.ty) {
      params.push_back(resolve(*p.ty, at));
    } else if (expected && expected->is(Kind::Fn) && i < expected->params().size()) {
      // An untyped parameter takes the type at the same position of the expected function.
      // Parameters beyond the end of that list need a written type.
      params.push_back(expected->params()[i]);
    } else {
      diag(at, "lambda parameter " + p.name.text + " needs a type here");
      params.push_back(Type());
    }
  }
  std::vector<Type> results;
  // Missing `rets` and an empty list differ: the first lets a body of one expression supply the
  // result, the second states that there is none.
  if (l.rets)
    for (const auto& r : *l.rets) results.push_back(resolve(r, at));
  // These members describe the function around the literal and are put back at the end. Left in
  // place, a `return` in the body would be held to the outer function's results, and a loop around
  // the literal would count as one inside it.
  std::vector<Type> saved_results = std::move(results_);
  const int saved_depth = loop_depth_;
  const size_t saved_base = lambda_base_;
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  results_.clear();
  loop_depth_ = 0;
  // Taken before the parameters are declared, so that they count as the lambda's own bindings.
  lambda_base_ = bindings_.size();
  // A literal's parameters and body share one slot scope of its own frame.
  open_frame(&l.captures);
  const SlotMark slots = open_slots();
  push_scope();
  for (size_t i = 0; i < l.params.size(); ++i) declare(l.params[i].name, params[i], at);
  if (l.rets) {
    // A copy, because `results` is needed again for the function type at the end.
    results_ = results;
    if (!check_block_inline(l.body) && !results.empty()) diag(at, "missing return in lambda");
  } else if (l.body.size() == 1 && l.body[0].get<node::ExprStmt>()) {
    // The short form: a lone expression is the result, so `x * 2` with an int x gives a function
    // from int to int, and a unit expression gives one without results. `results_` is still empty
    // here, so a `check` in such a body is reported.
    const Type t = expr_one(*l.body[0].as<node::ExprStmt>().expr);
    if (!t.is(Kind::Unit)) results.push_back(t);
  } else {
    check_block_inline(l.body);
  }
  // Undone in the reverse order of opening: names, then slots, then the frame, whose final size is
  // known only once the body has been bound.
  pop_scope();
  close_slots(slots, l.body);
  l.frame_size = close_frame();
  results_ = std::move(saved_results);
  loop_depth_ = saved_depth;
  lambda_base_ = saved_base;
  return Type::fn(params, results);
}

ExprTy Checker::check(node::Check& c, Span at) {
  // `check` hands a failure on to the caller, which needs `error?` as the last result of the
  // innermost function or lambda. After the report the operand is still typed.
  if (results_.empty() || !(results_.back() == err_opt()))
    diag(at, "check requires enclosing function to return error?");
  // check_expr is called directly because several values and Python chains, which expr_one would
  // report, are just what `check` takes.
  const ExprTy t = check_expr(*c.operand, std::nullopt);
  std::vector<Type> values;
  switch (t.kind()) {
    case ExprTy::Kind::Single:
      values = {t.type()};
      break;
    case ExprTy::Kind::Multi:
      values.assign(t.values().begin(), t.values().end());
      break;
    case ExprTy::Kind::PyChain:
      values = {t_of(Kind::Py), err_opt()};
      break;
  }
  if (!(values.back() == err_opt()) && !values.back().is(Kind::Unknown)) {
    diag(at, "check needs a fallible expression");
    return ExprTy::single(Type());
  }
  // Drops the error and passes on the rest: (int, error?) becomes int, a lone error? becomes unit,
  // (int, str, error?) stays a pair of int and str, and a Python chain becomes plain py.
  values.pop_back();
  if (values.empty()) return ExprTy::single(t_of(Kind::Unit));
  if (values.size() == 1) return ExprTy::single(values[0]);
  return ExprTy::multi(values);
}

ExprTy Checker::convert(node::Convert& c, Span at) {
  const Type target = resolve(*c.target, at);
  // A conversion is one of the ways to handle a Python chain, so expr_pyish takes it without a
  // report; its error comes back in the pair built at the end.
  const Type from = expr_pyish(*c.arg);
  if (target.is(Kind::Py)) {
    // Only scalars and the literal `none` are turned into py explicitly. The result is a single
    // value, with no error to handle.
    if (!c.arg->get<node::None>() && !is_scalar(from) && !from.is(Kind::Unknown))
      diag(at, "cannot convert " + to_string(from) + " to py; pass it to a py call directly");
    return ExprTy::single(target);
  }
  if (!from.is(Kind::Py) && !from.is(Kind::Unknown)) {
    bool allowed = false;
    switch (target.kind()) {
      case Kind::Int:
      case Kind::Float:
        allowed = from.is(Kind::Int) || from.is(Kind::Float) || from.is(Kind::Str);
        break;
      case Kind::Bool:
        allowed = from.is(Kind::Bool) || from.is(Kind::Str);
        break;
      case Kind::Str:
        // Every native type has a text form as far as this rule goes, so nothing is refused.
        allowed = true;
        break;
      // A native list is shared as it is, so its elements must already fit.
      case Kind::List:
        allowed = from.is(Kind::List) && accepts(target, from);
        break;
      default:
        break;
    }
    if (!allowed) diag(at, "cannot convert " + to_string(from) + " to " + to_string(target));
  }
  // Python items convert one by one to a named type; a list of lists,
  // maps, options or functions has no such conversion and would fault.
  if (from.is(Kind::Py) && target.is(Kind::List)) {
    // A list of str passes here, while list[list[int]] is reported.
    const Type elem = target.elem();
    if (elem.is(Kind::List) || elem.is(Kind::Map) || elem.is(Kind::Opt) || elem.is(Kind::Fn))
      diag(at, "cannot convert py to " + to_string(target));
  }
  const bool parses = from.is(Kind::Str) &&
                      (target.is(Kind::Int) || target.is(Kind::Float) || target.is(Kind::Bool));
  // The pair is given only where the conversion can fail: `int("12")` yields (int, error?),
  // `int(2.5)` just int. An Unknown source gets the pair too, as it may stand for a Python value.
  if (from.is(Kind::Py) || from.is(Kind::Unknown) || parses) {
    const Type pair[] = {target, err_opt()};
    return ExprTy::multi(pair);
  }
  return ExprTy::single(target);
}

}  // namespace kelvo
