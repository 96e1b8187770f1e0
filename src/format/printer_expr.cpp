// The printer: expressions with the fewest parentheses that keep the tree,
// type expressions, and bracketed lists on one line or one item per line.
#include <charconv>
#include <string>
#include <vector>

#include "format/literals.h"
#include "format/printer_state.h"
#include "syntax/parser.h"

namespace kelvo {

namespace {

// Binding strength of binary operators; unary operators and check are 7,
// the receivers of postfix forms are printed at 8.
int level(BinOp op) {
  switch (op) {
    case BinOp::Or:
      return 1;
    case BinOp::And:
      return 2;
    case BinOp::Eq:
    case BinOp::Ne:
      return 3;
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
      return 4;
    case BinOp::Add:
    case BinOp::Sub:
      return 5;
    default:
      return 6;
  }
}

ListItems plain_items(const std::vector<ExprPtr>& xs) { return ListItems{&xs, nullptr, nullptr}; }

ListItems arg_items(const std::vector<ExprPtr>& args, const std::vector<NamedArg>& named) {
  return ListItems{&args, &named, nullptr};
}

ListItems entry_items(const node::MapLit& m) { return ListItems{nullptr, nullptr, &m.entries}; }

ListItems field_items(const node::StructLit& s) { return ListItems{nullptr, &s.fields, nullptr}; }

constexpr int kPrefix = 7;
constexpr int kPostfix = 8;

}  // namespace

void Printer::expr(const Expr& e, int min_level) {
  using namespace node;
  switch (e.kind()) {
    case ExprKind::Int: {
      char buf[24];
      out_ += std::string_view(
          buf,
          static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, e.as<Int>().value).ptr - buf));
      return;
    }
    case ExprKind::Float:
      return float_lit(e.as<Float>().value);
    case ExprKind::Str:
      return str_lit(e.as<Str>().value);
    case ExprKind::Bool:
      out_ += e.as<Bool>().value ? "true" : "false";
      return;
    case ExprKind::None:
      out_ += "none";
      return;
    case ExprKind::Ident:
      out_ += e.as<Ident>().name.text;
      return;
    case ExprKind::List:
      return list("[", "]", plain_items(e.as<List>().items), e.span.line);
    case ExprKind::TypedList: {
      const auto& x = e.as<TypedList>();
      out_ += "[]";
      type_expr(*x.elem);
      return list("{", "}", plain_items(x.items), e.span.line);
    }
    case ExprKind::MapLit: {
      const auto& x = e.as<MapLit>();
      out_ += "map[";
      type_expr(*x.key);
      out_ += ']';
      type_expr(*x.value);
      return list("{", "}", entry_items(x), e.span.line);
    }
    case ExprKind::StructLit:
      return struct_lit(e.as<StructLit>(), e);
    case ExprKind::Unary: {
      const auto& x = e.as<Unary>();
      const bool parens = min_level >= kPostfix;
      if (parens) out_ += '(';
      out_ += x.neg ? '-' : '!';
      expr(*x.operand, kPrefix);
      if (parens) out_ += ')';
      return;
    }
    case ExprKind::Binary:
      return binary(e.as<Binary>(), min_level);
    case ExprKind::Call:
    case ExprKind::MethodCall:
    case ExprKind::Field:
    case ExprKind::Index:
    case ExprKind::Slice:
      return postfix(e);
    case ExprKind::Lambda:
      return lambda(e.as<Lambda>(), e);
    case ExprKind::Check: {
      const bool parens = min_level > kPrefix;
      const bool saved = no_struct_;
      if (parens) no_struct_ = false;
      out_ += parens ? "(check " : "check ";
      expr(*e.as<Check>().operand, kPrefix);
      if (parens) out_ += ')';
      no_struct_ = saved;
      return;
    }
    case ExprKind::Convert: {
      const auto& x = e.as<Convert>();
      type_expr(*x.target);
      return in_parens(*x.arg);
    }
  }
}

// A chain of postfix forms (x.f(a)[i].g) is printed receiver first, then
// each form's own part, walked in a loop. Like an operator chain it joins
// receivers the source kept in parentheses, so a chain longer than half of
// the parser's bound keeps its inner part in parentheses.
void Printer::postfix(const Expr& e) {
  constexpr size_t kLongestFlatChain = kMaxChain / 2;
  std::vector<const Expr*> chain{&e};
  bool cut = false;
  for (const Expr* recv = receiver(e); recv && is_postfix(*recv); recv = receiver(*recv)) {
    if (chain.size() == kLongestFlatChain) {
      cut = true;
      break;
    }
    chain.push_back(recv);
  }
  const Expr& innermost = *chain.back();
  const node::Call* call = innermost.get<node::Call>();
  // A field that is called keeps its parentheses: `x.f(a)` would be a
  // method call, another tree.
  if (cut || (call && call->callee->kind() == ExprKind::Field)) {
    in_parens(cut ? *receiver(innermost) : *call->callee);
  } else {
    expr(*receiver(innermost), kPostfix);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) postfix_part(**it);
}

void Printer::in_parens(const Expr& e) {
  const bool saved = no_struct_;
  no_struct_ = false;
  out_ += '(';
  expr(e, 0);
  out_ += ')';
  no_struct_ = saved;
}

// The receiver a postfix form is printed after; a called field counts as
// none, for its parentheses end the chain.
const Expr* Printer::receiver(const Expr& e) {
  using namespace node;
  if (const Call* x = e.get<Call>())
    return x->callee->kind() == ExprKind::Field ? nullptr : &*x->callee;
  if (const MethodCall* x = e.get<MethodCall>()) return &*x->recv;
  if (const Field* x = e.get<Field>()) return &*x->recv;
  if (const Index* x = e.get<Index>()) return &*x->base;
  if (const Slice* x = e.get<Slice>()) return &*x->base;
  return nullptr;
}

bool Printer::is_postfix(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Call:
    case ExprKind::MethodCall:
    case ExprKind::Field:
    case ExprKind::Index:
    case ExprKind::Slice:
      return true;
    default:
      return false;
  }
}

// What a postfix form adds after its receiver.
void Printer::postfix_part(const Expr& e) {
  using namespace node;
  if (const Call* x = e.get<Call>()) return call_args(x->args, x->named, e.span.line);
  if (const MethodCall* x = e.get<MethodCall>()) {
    out_ += '.';
    out_ += x->method.text;
    return call_args(x->args, x->named, e.span.line);
  }
  if (const Field* x = e.get<Field>()) {
    out_ += '.';
    out_ += x->name.text;
    return;
  }
  const bool saved = no_struct_;
  no_struct_ = false;
  out_ += '[';
  if (const Index* ix = e.get<Index>()) {
    expr(*ix->index, 0);
  } else {
    expr(*e.as<Slice>().lo, 0);
    out_ += ':';
    expr(*e.as<Slice>().hi, 0);
  }
  out_ += ']';
  no_struct_ = saved;
}

// Left operands at the operator's own level and right ones one above, so
// left-associative chains need no parentheses and right-nested ones keep
// theirs. A left operand printed without parentheses joins its parent's
// chain, and the parser bounds how long a chain may be: groups that the
// source kept apart in parentheses would add up past that bound, so a chain
// longer than half of it keeps its inner part in parentheses. The chain is
// walked in a loop, so its length costs no stack.
void Printer::binary(const node::Binary& b, int min_level) {
  constexpr size_t kLongestFlatChain = kMaxChain / 2;
  std::vector<const node::Binary*> chain{&b};
  bool cut = false;
  for (;;) {
    const node::Binary& inner = *chain.back();
    const node::Binary* left = inner.left->get<node::Binary>();
    if (left == nullptr || level(left->op) < level(inner.op)) break;
    if (chain.size() == kLongestFlatChain) {
      cut = true;
      break;
    }
    chain.push_back(left);
  }
  const bool parens = level(b.op) < min_level;
  const bool saved = no_struct_;
  if (parens) {
    out_ += '(';
    no_struct_ = false;
  }
  const node::Binary& innermost = *chain.back();
  if (cut) {
    in_parens(*innermost.left);
  } else {
    expr(*innermost.left, level(innermost.op));
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const node::Binary& link = **it;
    out_ += ' ';
    out_ += spelling(link.op);
    out_ += ' ';
    expr(*link.right, level(link.op) + 1);
  }
  if (parens) out_ += ')';
  no_struct_ = saved;
}

void Printer::lambda(const node::Lambda& l, const Expr& e) {
  const bool saved = no_struct_;
  no_struct_ = false;
  out_ += "fn";
  params(l.params);
  if (l.rets) {
    // An empty result list written out stays written out.
    if (l.rets->empty()) out_ += " ()";
    ret_types(*l.rets);
  }
  if (one_line_lambda(l)) {
    out_ += " { ";
    stmt(l.body[0]);
    out_ += " }";
  } else {
    block(e.span.line, l.body);
  }
  no_struct_ = saved;
}

void Printer::struct_lit(const node::StructLit& s, const Expr& e) {
  const bool parens = no_struct_;
  if (parens) out_ += '(';
  out_ += s.name.text;
  list("{", "}", field_items(s), e.span.line);
  if (parens) out_ += ')';
}

void Printer::call_args(const std::vector<ExprPtr>& args, const std::vector<NamedArg>& named,
                        uint32_t open_line) {
  list("(", ")", arg_items(args, named), open_line);
}

void Printer::list(const char* open, const char* close, const ListItems& items,
                   uint32_t open_line) {
  const bool saved = no_struct_;
  no_struct_ = false;
  out_ += open;
  if (broken(items, open_line)) {
    out_ += '\n';
    ++indent_;
    for (size_t i = 0; i < items.size(); ++i) {
      pad();
      item(items[i]);
      out_ += ",\n";
    }
    --indent_;
    pad();
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      item(items[i]);
    }
  }
  out_ += close;
  no_struct_ = saved;
}

void Printer::item(const ListItem& it) {
  if (it.label) {
    out_ += *it.label;
    out_ += ": ";
  } else if (it.key) {
    expr(*it.key, 0);
    out_ += ": ";
  }
  expr(*it.value, 0);
}

// ---- layout decisions ----

size_t ListItems::size() const {
  return (plain ? plain->size() : 0) + (labelled ? labelled->size() : 0) +
         (entries ? entries->size() : 0);
}

ListItem ListItems::operator[](size_t i) const {
  if (plain) {
    if (i < plain->size()) return ListItem{nullptr, nullptr, (*plain)[i].get()};
    i -= plain->size();
  }
  if (labelled) {
    if (i < labelled->size()) {
      const auto& [name, value] = (*labelled)[i];
      return ListItem{&name.text, nullptr, value.get()};
    }
    i -= labelled->size();
  }
  const auto& [key, value] = (*entries)[i];
  return ListItem{nullptr, key.get(), value.get()};
}

// The line of the expression's leftmost token.
uint32_t Printer::first_line(const Expr& e) {
  using namespace node;
  switch (e.kind()) {
    case ExprKind::Binary:
      return first_line(*e.as<Binary>().left);
    case ExprKind::Call:
      return first_line(*e.as<Call>().callee);
    case ExprKind::MethodCall:
      return first_line(*e.as<MethodCall>().recv);
    case ExprKind::Field:
      return first_line(*e.as<Field>().recv);
    case ExprKind::Index:
      return first_line(*e.as<Index>().base);
    case ExprKind::Slice:
      return first_line(*e.as<Slice>().base);
    default:
      return e.span.line;
  }
}

// One expression or return statement goes on the lambda's line, unless it
// spans lines itself; then the block shows where the lambda ends.
bool Printer::one_line_lambda(const node::Lambda& l) {
  if (l.body.size() != 1) return false;
  if (auto* x = l.body[0].get<node::ExprStmt>()) return !multi_line(*x->expr);
  if (auto* x = l.body[0].get<node::Return>()) {
    for (const auto& v : x->values)
      if (multi_line(*v)) return false;
    return true;
  }
  return false;
}

// A list is broken when an item starts below the opener, and also when an
// item that is not the last prints over several lines: the items after it
// would start below the opener once printed, and the next formatting would
// break the list, so the layout would not settle.
bool Printer::broken(const ListItems& items, uint32_t open_line) {
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    const ListItem it = items[i];
    if (first_line(it.key ? *it.key : *it.value) > open_line) return true;
  }
  for (size_t i = 0; i + 1 < n; ++i)
    if (multi_line(items[i])) return true;
  return false;
}

bool Printer::multi_line(const ListItem& it) {
  return (it.key && multi_line(*it.key)) || multi_line(*it.value);
}

bool Printer::multi_line(const ListItems& items, uint32_t open_line) {
  const size_t n = items.size();
  return n > 0 && (broken(items, open_line) || multi_line(items[n - 1]));
}

// Whether the printed expression spans lines: a broken list or a lambda
// printed as a block somewhere inside.
bool Printer::multi_line(const Expr& e) {
  using namespace node;
  const uint32_t line = e.span.line;
  switch (e.kind()) {
    case ExprKind::List:
      return multi_line(plain_items(e.as<List>().items), line);
    case ExprKind::TypedList:
      return multi_line(plain_items(e.as<TypedList>().items), line);
    case ExprKind::MapLit:
      return multi_line(entry_items(e.as<MapLit>()), line);
    case ExprKind::StructLit:
      return multi_line(field_items(e.as<StructLit>()), line);
    case ExprKind::Call: {
      const auto& x = e.as<Call>();
      return multi_line(*x.callee) || multi_line(arg_items(x.args, x.named), line);
    }
    case ExprKind::MethodCall: {
      const auto& x = e.as<MethodCall>();
      return multi_line(*x.recv) || multi_line(arg_items(x.args, x.named), line);
    }
    case ExprKind::Lambda:
      return !one_line_lambda(e.as<Lambda>());
    default: {
      bool multi = false;
      for_each_child(e, Overload{[&](const Expr& x) { multi = multi || multi_line(x); },
                                 [](const auto&...) {}});
      return multi;
    }
  }
}

// ---- literals ----

void Printer::str_lit(std::string_view s) {
  if (s.find_first_of("\t\n\"\\") == std::string_view::npos) {
    out_ += '"';
    out_ += s;
    out_ += '"';
    return;
  }
  scratch_.clear();
  push_str_lit(scratch_, s);
  out_ += scratch_;
}

void Printer::float_lit(double v) {
  scratch_.clear();
  push_float(scratch_, v);
  out_ += scratch_;
}

// ---- parameters and types ----

void Printer::params(const std::vector<Param>& ps) {
  out_ += '(';
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i) out_ += ", ";
    out_ += ps[i].name.text;
    if (ps[i].ty) {
      out_ += ' ';
      type_expr(*ps[i].ty);
    }
  }
  out_ += ')';
}

// `fn f() int` bare, `fn f() (error?)` and several results in parentheses.
void Printer::ret_types(const std::vector<TypeExpr>& rets) {
  if (rets.empty()) return;
  if (rets.size() == 1 && rets[0].kind != TypeKind::Option) {
    out_ += ' ';
    return type_expr(rets[0]);
  }
  out_ += " (";
  for (size_t i = 0; i < rets.size(); ++i) {
    if (i) out_ += ", ";
    type_expr(rets[i]);
  }
  out_ += ')';
}

void Printer::type_expr(const TypeExpr& t) {
  switch (t.kind) {
    case TypeKind::Named:
      out_ += t.name.text;
      return;
    case TypeKind::List:
      out_ += "[]";
      return type_expr(*t.elem);
    case TypeKind::Map:
      out_ += "map[";
      type_expr(*t.elem);
      out_ += ']';
      return type_expr(*t.value);
    case TypeKind::Option:
      if (t.elem->kind == TypeKind::Fn) {
        fn_type(*t.elem, true);
      } else {
        type_expr(*t.elem);
      }
      out_ += '?';
      return;
    case TypeKind::Fn:
      return fn_type(t, false);
  }
}

// A function type's single result goes without parentheses only when it
// starts with a name (the only form the type grammar reads bare) and no
// "?" follows that would bind to the result instead of the function type.
void Printer::fn_type(const TypeExpr& t, bool inside_option) {
  out_ += "fn(";
  for (size_t i = 0; i < t.params.size(); ++i) {
    if (i) out_ += ", ";
    type_expr(t.params[i]);
  }
  out_ += ')';
  if (t.results.empty()) return;
  const TypeKind k = t.results[0].kind;
  if (t.results.size() == 1 && (k == TypeKind::Named || k == TypeKind::Map) && !inside_option) {
    out_ += ' ';
    return type_expr(t.results[0]);
  }
  out_ += " (";
  for (size_t i = 0; i < t.results.size(); ++i) {
    if (i) out_ += ", ";
    type_expr(t.results[i]);
  }
  out_ += ')';
}

}  // namespace kelvo
