// Calls and method calls: the builtins, declared functions and function
// values, Python objects, the methods of str, lists, maps and Ctx, members
// of standard and file modules, and the static check of literal printf
// formats (with the same format parser printf runs).
#include <cstdlib>
#include <unordered_map>

#include "base/format_spec.h"
#include "base/messages.h"
#include "base/symbols.h"
#include "base/utf8.h"
#include "check/checker.h"
#include "check/sigs.h"
#include "load/library.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

// Types calls and method calls: it finds what is being called, checks the arguments against it and
// gives back the result type. Plain calls enter through call and receiver calls through method,
// and both hand library members to library_call, where a rule of the row's own comes before its
// signature. After an error the result is mostly the unknown type, which later checks let pass
// without a second report. Arguments that an error leaves unvisited still go through quietly or
// expr_one, so that the names inside them are bound.
Type t_of(Kind k) { return Type::of(k); }

std::string count(size_t n) { return std::to_string(n); }

// Whether a function of type `f` can be called with the parameters of
// `wanted`: the elements a method passes must fit the function's own
// parameter types, or the function would get values it cannot handle.
bool takes_params(Type f, Type wanted) {
  // Results play no part in this test, which lets map take a function whatever it returns.
  const auto have = f.params();
  const auto want = wanted.params();
  // The counts are settled first, so one index is valid for both lists in the loop.
  if (have.size() != want.size()) return false;
  for (size_t i = 0; i < have.size(); ++i)
    if (!accepts(have[i], want[i])) return false;
  return true;
}

}  // namespace

// ---- calls ----

// A called plain name that no scope binds and no function declares is a
// builtin when a row of the builtins has its name, whatever else it names.
ExprTy Checker::call(node::Call& c, Span at) {
  if (auto* id = c.callee->get<node::Ident>()) {
    const Sym name = name_sym(id->name);
    // A program that declares its own function len gets that function here, because the builtin
    // row is looked up only after both other lookups fail.
    if (!lookup(name) && !function(name)) {
      const Library& builtins = *library("builtins");
      if (const LibMember* row = builtins.find(id->name.text)) {
        // The old meaning is cleared before the new one is written, so nothing from another kind
        // of name stays beside the builtin row.
        id->res = NameRes{};
        id->res.kind = NameKind::Builtin;
        id->res.member = row;
        return library_call(builtins, *row, c.args, at);
      }
    }
  }
  const Type callee = expr_pyish(*c.callee);
  switch (callee.kind()) {
    // A Python callee has no signature to check against, so the arguments are only typed and the
    // result is again a Python chain.
    case Kind::Py:
      for (auto& a : c.args) expr_pyish(*a);
      return ExprTy::py_chain();
    // A function's type carries its parameters and results, so declared functions and variables
    // that hold functions share this path.
    case Kind::Fn:
      check_args(callee.params(), c.args, at);
      return rets_ty(callee.results());
    // Nothing is known about the callee, so a report here would be noise on top of whatever made
    // it unknown.
    case Kind::Unknown:
      quietly(c.args);
      return ExprTy::single(Type());
    default:
      diag(at, "not callable: " + to_string(callee));
      quietly(c.args);
      return ExprTy::single(Type());
  }
}

// ---- the rows of the libraries ----

// The rows the checker types by a rule of their own, beyond what a
// signature says, each keyed by its row. Every builtin without a signature
// has one; a missing row or rule is a bug of the tables.
const std::unordered_map<const LibMember*, Checker::Rule>& Checker::rules() {
  // Built once, on the first call. The keys are the addresses of the rows, so the library tables
  // must stay where they are for the whole run.
  static const std::unordered_map<const LibMember*, Rule> all = [] {
    std::unordered_map<const LibMember*, Rule> out;
    auto add = [&](std::string_view lib, std::string_view name, Rule r) {
      const Library* l = library(lib);
      const LibMember* row = l ? l->find(name) : nullptr;
      // A rule for a row the tables do not have stops the program at once, instead of leaving a
      // rule that no call would ever reach.
      if (!row) std::abort();
      out[row] = r;
    };
    add("builtins", "len", &Checker::len_rule);
    add("builtins", "print", &Checker::print_rule);
    add("builtins", "printf", &Checker::printf_rule);
    add("builtins", "sprintf", &Checker::printf_rule);
    add("builtins", "input", &Checker::input_rule);
    add("builtins", "clone", &Checker::clone_rule);
    add("builtins", "append", &Checker::append_rule);
    add("test", "eq", &Checker::any_two_rule);
    add("test", "neq", &Checker::any_two_rule);
    add("math", "abs", &Checker::number_rule);
    add("math", "min", &Checker::number_rule);
    add("math", "max", &Checker::number_rule);
    // The opposite direction: a builtin with an empty signature and no rule would leave
    // library_call nothing to type it by.
    for (const LibMember& row : library("builtins")->members)
      if (row.sig.empty() && !out.count(&row)) std::abort();
    return out;
  }();
  return all;
}

// A call of a row of the builtins or of a standard module: its rule, or
// its signature.
ExprTy Checker::library_call(const Library& lib, const LibMember& row, Args& args, Span at) {
  // The rule is tried first, so when a row has both a rule and a signature, the rule alone
  // decides.
  if (auto r = rules().find(&row); r != rules().end())
    return (this->*r->second)(lib, row, args, at);
  const std::string name(row.name);
  const auto sig = row_sig(lib, row);
  // Two errors share this branch. A row without a signature is reported as no member, and a
  // constant, which has a signature but cannot be called, as not callable.
  if (!sig || row.constant) {
    diag(at, std::string(lib.name) +
                 (sig ? "." + name + " is not callable" : " has no member " + name));
    quietly(args);
    return ExprTy::single(Type());
  }
  // Functions of standard modules take the general path, where check_args reports the expected and
  // given counts and asks whether each type is accepted.
  if (lib.name != "builtins") {
    check_args(sig->params(), args, at);
    return rets_ty(sig->results());
  }
  // A builtin says what it takes in its own words.
  const auto params = sig->params();
  // The type must equal the parameter's type here, where check_args would only ask whether it is
  // accepted. With no parameters and no arguments neither branch applies, and just the result is
  // typed.
  if (args.size() == 1 && params.size() == 1) {
    const Type t = expr_one(*args[0], params[0]);
    if (!(t == params[0]) && !t.is(Kind::Unknown))
      diag(at, name + " needs " + to_string(params[0]) + ", got " + to_string(t));
  } else if (args.size() != params.size()) {
    // The count is wrong, but each argument is still typed aloud so that errors inside it are
    // reported as well.
    for (auto& a : args) expr_one(*a);
    diag(at, name + (params.empty() ? " takes no arguments" : " takes one argument"));
  }
  return rets_ty(sig->results());
}

// The one argument of a builtin, or nothing after reporting its arity.
std::optional<Type> Checker::one_arg(const LibMember& row, Args& args, Span at, Expected want,
                                     std::string_view arity) {
  // Only the count is reported here; the expected type is a hint, and the caller has to judge the
  // type that comes back. For clone() the message becomes "clone takes one argument" and the
  // caller gets nothing.
  if (args.size() == 1) return expr_one(*args[0], want);
  for (auto& a : args) expr_one(*a);
  diag(at, std::string(row.name) + std::string(arity));
  return std::nullopt;
}

// The result is int even after an error, so an expression around the call, such as len(x) + 1,
// goes on being checked with a number.
ExprTy Checker::len_rule(const Library&, const LibMember& row, Args& args, Span at) {
  const auto t = one_arg(row, args, at, std::nullopt, " takes one argument");
  if (t && !t->is(Kind::Str) && !t->is(Kind::List) && !t->is(Kind::Map) && !t->is(Kind::Unknown))
    diag(at, "len needs str, list, or map, got " + to_string(*t));
  return ExprTy::single(t_of(Kind::Int));
}

// Takes any number of values of any type, none included. Each is still typed, so that errors
// inside it are reported and its names are bound.
ExprTy Checker::print_rule(const Library&, const LibMember&, Args& args, Span) {
  for (auto& a : args) expr_one(*a);
  return ExprTy::single(t_of(Kind::Unit));
}

// One rule serves both printf and sprintf: the row's name tells printf_like which result to give
// and how to begin its messages.
ExprTy Checker::printf_rule(const Library&, const LibMember& row, Args& args, Span at) {
  return printf_like(row.name, args, at);
}

ExprTy Checker::input_rule(const Library&, const LibMember& row, Args& args, Span at) {
  const Type str_t = t_of(Kind::Str);
  const auto t = one_arg(row, args, at, str_t, " takes one str prompt");
  if (t && !t->is(Kind::Str) && !t->is(Kind::Unknown))
    diag(at, "input prompt must be str, got " + to_string(*t));
  // Both results are given whatever the argument check found, so code that unpacks a str and an
  // optional error keeps its types after a bad prompt.
  const Type pair[] = {str_t, err_opt()};
  return ExprTy::multi(pair);
}

ExprTy Checker::clone_rule(const Library&, const LibMember& row, Args& args, Span at) {
  const auto t = one_arg(row, args, at, std::nullopt, " takes one argument");
  if (!t) return ExprTy::single(Type());
  if (!t->is(Kind::List) && !t->is(Kind::Map) && !t->is(Kind::Unknown))
    diag(at, "clone needs a list or map, got " + to_string(*t) + " (value types already copy)");
  // The copy has the type of the argument, also after a report: clone(3) is an error and is still
  // typed int.
  return ExprTy::single(*t);
}

ExprTy Checker::append_rule(const Library&, const LibMember&, Args& args, Span at) {
  if (args.empty()) {
    diag(at, "append takes a list and values");
    return ExprTy::single(Type());
  }
  const Type list = expr_one(*args[0]);
  if (!list.is(Kind::List)) {
    // An unknown list is passed over silently, since its own error or origin lies elsewhere.
    if (!list.is(Kind::Unknown)) diag(at, "append needs a list, got " + to_string(list));
    // There is no element type to hold the values to, so they are typed only for the errors inside
    // them.
    for (size_t i = 1; i < args.size(); ++i) expr_one(*args[i]);
    return ExprTy::single(Type());
  }
  // Each value is typed with the element type as a hint and must then be accepted by it, and an
  // error points at that value and not at the whole call. With no values at all the loop does
  // nothing and the list's type is the result.
  for (size_t i = 1; i < args.size(); ++i)
    expect_accepts(list.elem(), expr_one(*args[i], list.elem()), args[i]->span);
  return ExprTy::single(list);
}

// test.eq and test.neq take any two values.
ExprTy Checker::any_two_rule(const Library& lib, const LibMember& row, Args& args, Span at) {
  // The two values are typed apart from each other, and no relation between their types is
  // demanded. The call results in an optional error.
  for (auto& a : args) expr_one(*a);
  if (args.size() != 2) {
    diag(at, std::string(lib.name) + "." + std::string(row.name) + " takes 2 arguments");
    return ExprTy::single(Type());
  }
  return ExprTy::single(err_opt());
}

// math.abs, min and max take ints or floats and give what they take.
ExprTy Checker::number_rule(const Library& lib, const LibMember& row, Args& args, Span at) {
  const std::string n = std::string(lib.name) + "." + std::string(row.name);
  // The arity follows from the row's name: one for abs, two for the other rows that use this rule.
  const size_t want = row.name == "abs" ? 1 : 2;
  if (args.size() != want) {
    for (auto& a : args) expr_one(*a);
    diag(at, n + " takes " + count(want) + " arguments");
    return ExprTy::single(Type());
  }
  const Type first = expr_one(*args[0]);
  if (!first.is(Kind::Int) && !first.is(Kind::Float) && !first.is(Kind::Unknown))
    diag(at, n + " needs int or float, got " + to_string(first));
  // The first argument sets the type for both. In math.max(1, 2.5) the 2.5 is tested against int,
  // and the result is int whatever that test says.
  if (want == 2) expect_accepts(first, expr_one(*args[1], first), args[1]->span);
  return ExprTy::single(first);
}

ExprTy Checker::printf_like(std::string_view name, Args& args, Span at) {
  const std::string n(name);
  // The result is fixed before anything is checked, so each way out below gives the same type:
  // unit for printf, str for sprintf.
  const ExprTy result = ExprTy::single(t_of(name == "printf" ? Kind::Unit : Kind::Str));
  if (args.empty()) {
    diag(at, n + " needs a format string");
    return result;
  }
  const Type f = expr_one(*args[0], t_of(Kind::Str));
  if (!f.is(Kind::Str) && !f.is(Kind::Unknown))
    diag(at, n + " format must be str, got " + to_string(f));
  std::vector<Type> types;
  // The values are all typed before the format is looked at, so their own errors show even when
  // the format is bad. types[0] belongs to args[1], because the format itself is left out.
  for (size_t i = 1; i < args.size(); ++i) types.push_back(expr_one(*args[i]));
  // Only a literal's text is known at this point; a format held in a variable gets no more than
  // the type check above.
  if (const auto* lit = args[0]->get<node::Str>()) check_format(name, lit->value, types, at);
  return result;
}

void Checker::check_format(std::string_view name, std::string_view text,
                           const std::vector<Type>& types, Span at) {
  const std::string n(name);
  auto parsed = fmt::parse(text);
  if (auto* err = std::get_if<fmt::FmtError>(&parsed)) {
    diag(at, err->msg(name));
    return;
  }
  // Plain text between the verbs is dropped, so that verb i pairs with value i. For the format "%s
  // is %d" with one value the counts are 2 and 1, and the message says "2 verbs, 1 args".
  std::vector<const fmt::Verb*> verbs;
  for (const auto& p : std::get<std::vector<fmt::Piece>>(parsed))
    if (const auto* v = std::get_if<fmt::Verb>(&p)) verbs.push_back(v);
  if (verbs.size() != types.size()) {
    diag(at, n + ": wrong argument count (" + count(verbs.size()) + " verbs, " +
                 count(types.size()) + " args)");
    return;
  }
  for (size_t i = 0; i < verbs.size(); ++i) {
    const Type t = types[i];
    // A value of unknown type is skipped alone; the verbs after it are still checked.
    if (t.is(Kind::Unknown)) continue;
    std::string letter;
    // The verb is held as a code point, which can need several bytes once it is put in a message.
    utf8::append(letter, verbs[i]->verb);
    // Each case that leaves the switch sets this. The other cases continue the loop, so the
    // comparison below never reads it unset.
    Kind want;
    switch (verbs[i]->verb) {
      case 'd':
        want = Kind::Int;
        break;
      case 'f':
        want = Kind::Float;
        break;
      case 's':
      case 'q':
        want = Kind::Str;
        break;
      case 't':
        want = Kind::Bool;
        break;
      // %v takes a value of any type, so there is nothing to compare.
      case 'v':
        continue;
      default:
        diag(at, n + ": unknown verb %" + letter);
        continue;
    }
    // The types must be equal, with no conversion between numbers: an int given to %f is reported.
    if (!(t == t_of(want)))
      diag(at, n + ": %" + letter + " needs " + to_string(t_of(want)) + ", got " + to_string(t));
  }
}

// A wrong count does not end the check. With 2 parameters and 3 arguments the count is reported,
// the first two arguments are checked aloud against their parameters, and the third is visited by
// quietly so that its names are bound.
void Checker::check_args(std::span<const Type> params, Args& args, Span at) {
  if (params.size() != args.size())
    diag(at, "expected " + count(params.size()) + " arguments, got " + count(args.size()));
  for (size_t i = 0; i < params.size() && i < args.size(); ++i)
    expect_accepts(params[i], expr_one(*args[i], params[i]), args[i]->span);
  quietly(args, params.size());
}

// There are three outcomes: a usable function type, an unknown type passed on as it is, or nothing
// after a report. A caller must therefore test for a function type before it reads parameters or
// results.
std::optional<Type> Checker::args_with_fn(Type expected, Args& args, Span at) {
  if (args.size() != 1) {
    diag(at, "expected one function argument");
    quietly(args);
    return std::nullopt;
  }
  const Type t = expr_one(*args[0], expected);
  if (t.is(Kind::Unknown)) return t;
  // takes_params reads the parameters, so it is reached only when the type is known to be a
  // function.
  if (!t.is(Kind::Fn) || !takes_params(t, expected)) {
    diag(args[0]->span, "expected " + to_string(expected) + ", got " + to_string(t));
    return std::nullopt;
  }
  return t;
}

// For the methods that drop what the function returns or read it as a
// bool: a fallible function's errors would vanish there unseen.
void Checker::args_with_total_fn(Type expected, Args& args, Span at) {
  const auto f = args_with_fn(expected, args, at);
  // An unknown argument also comes back as a value, which is why the kind is tested before the
  // results are read.
  if (f && f->is(Kind::Fn) && rets_ty(f->results()).fallible())
    diag(args[0]->span, "expected " + to_string(expected) + ", got " + to_string(*f));
}

// The call must already be typed, because its result decides: only a Python chain may have named
// arguments. In both cases the values are still typed, so that errors inside them show.
void Checker::check_named(std::vector<NamedArg>& named, const ExprTy& result, Span at) {
  if (named.empty()) return;
  if (result.is(ExprTy::Kind::PyChain)) {
    for (auto& [n, v] : named) expr_pyish(*v);
    return;
  }
  diag(at, "named arguments are only for python calls");
  for (auto& [n, v] : named) expr_one(*v);
}

// ---- method calls ----

ExprTy Checker::method(node::MethodCall& m, Span at) {
  const std::string& name = m.method.text;
  // The name error means the module only while no variable in scope has that name. A variable
  // called error goes on to the ordinary receiver path below.
  if (auto* id = m.recv->get<node::Ident>(); id && id->name.text == "error") {
    const Sym error = name_sym(id->name);
    if (!lookup(error)) {
      // This path never checks the receiver as an expression, so the static type and the meaning
      // that such a check would record are set by hand.
      set_ty(*m.recv, StaticTy::Module);
      id->res = outside(error);
      return error_member(name, m.args, at);
    }
  }
  const Type recv = expr_pyish(*m.recv);
  switch (recv.kind()) {
    case Kind::Py:
      for (auto& a : m.args) expr_pyish(*a);
      return ExprTy::py_chain();
    case Kind::Str:
    case Kind::List:
    case Kind::Map:
      return builtin_method_call(recv, name, m.args, at);
    // An optional value is stopped before any method is looked up. Once a check has narrowed the
    // variable, its type is the plain one and the other cases apply.
    case Kind::Opt:
      diag(at, "value might be none; check it before calling " + name);
      quietly(m.args);
      return ExprTy::single(Type());
    case Kind::Struct: {
      // The type Ctx has its methods only while ctx is imported as a standard module. Otherwise it
      // is a struct like the rest, which leaves the switch and is reported as having no such
      // method.
      const Import* ctx = import_of(intern("ctx"));
      if (recv.name() == "Ctx" && ctx && ctx->kind == Import::StdModule) {
        if (name == "err" || name == "done") {
          // Both methods take no arguments; err gives an optional error and done a bool.
          check_args({}, m.args, at);
          return ExprTy::single(name == "err" ? err_opt() : t_of(Kind::Bool));
        }
        diag(at, "Ctx has no method " + name);
        quietly(m.args);
        return ExprTy::single(Type());
      }
      break;
    }
    case Kind::Module:
      // The type of a module value keeps just the module's name, so the import is looked up again
      // to learn which kind of module it is.
      if (const Import* imp = import_of(intern(recv.name())))
        return module_member(*imp, name, m.args, at);
      quietly(m.args);
      return ExprTy::single(Type());
    case Kind::Unknown:
      quietly(m.args);
      return ExprTy::single(Type());
    default:
      break;
  }
  diag(at, to_string(recv) + " has no method " + name);
  quietly(m.args);
  return ExprTy::single(Type());
}

ExprTy Checker::error_member(std::string_view name, Args& args, Span at) {
  // A constant has no parameters to check a call against, so calling one gets the same message as
  // a name that does not exist.
  if (const auto m = std_member("error", name); m && !m->is_const) {
    check_args(m->type.params(), args, at);
    return rets_ty(m->type.results());
  }
  diag(at, "error has no member " + std::string(name));
  quietly(args);
  return ExprTy::single(Type());
}

ExprTy Checker::module_member(const Import& imp, std::string_view name, Args& args, Span at) {
  const std::string& m = imp.module;
  if (imp.kind == Import::StdModule) return std_call(m, name, args, at);
  const std::string n(name);
  // Functions of file modules sit in the one function table under their full dotted names, so Load
  // of the module util is found as "util.Load".
  if (const FnSig* f = function(intern(m + "." + n))) {
    // Code in the module's own file or in its test file may call functions that are not exported;
    // other files get the report below.
    if (is_exported(name) || trusts(m)) {
      check_args(f->params, args, at);
      return rets_ty(f->results);
    }
    diag(at, n + " is not exported by " + m);
    quietly(args);
    return ExprTy::single(Type());
  }
  diag(at, msg::no_member(m, n));
  quietly(args);
  return ExprTy::single(Type());
}

ExprTy Checker::std_call(const std::string& module, std::string_view name, Args& args, Span at) {
  // A missing library and a missing row end in the same message, so the row is null for either.
  const Library* lib = library(module);
  const LibMember* row = lib ? lib->find(name) : nullptr;
  if (!row) {
    diag(at, msg::no_member(module, std::string(name)));
    quietly(args);
    return ExprTy::single(Type());
  }
  return library_call(*lib, *row, args, at);
}

ExprTy Checker::builtin_method_call(Type recv, std::string_view name, Args& args, Span at) {
  if (recv.is(Kind::List)) {
    // The rules for lists come first. A name they do not handle gives nothing, and the call then
    // goes by the signature table, as it does for str and maps.
    if (auto t = list_method(recv, name, args, at)) return *t;
  }
  const auto sig = builtin_method(recv, name);
  if (!sig) {
    diag(at, to_string(recv) + " has no method " + std::string(name));
    quietly(args);
    return ExprTy::single(Type());
  }
  check_args(sig->params(), args, at);
  return rets_ty(sig->results());
}

// The list methods with rules of their own; nothing for any other name.
std::optional<ExprTy> Checker::list_method(Type recv, std::string_view name, Args& args, Span at) {
  const Type elem = recv.elem();
  const Type boolean = t_of(Kind::Bool);
  auto fn_of = [](std::initializer_list<Type> ps, std::initializer_list<Type> rs) {
    return Type::fn(std::span(ps.begin(), ps.size()), std::span(rs.begin(), rs.size()));
  };
  auto elem_is = [&](std::initializer_list<Kind> kinds) {
    // Unknown elements pass every test of kind, so a list whose elements could not be typed is not
    // reported a second time.
    if (elem.is(Kind::Unknown)) return true;
    for (Kind k : kinds)
      if (elem.is(k)) return true;
    return false;
  };
  if (name == "map") {
    // The unknown result type stands for any result. How many results there are is judged
    // separately, below.
    const Type wanted = fn_of({elem}, {Type()});
    const auto f = args_with_fn(wanted, args, at);
    // After a bad or unknown argument only the elements are unknown: the result is still a list,
    // so the methods called on it are still checked.
    if (!f || !f->is(Kind::Fn)) return ExprTy::single(Type::list(Type()));
    // Each element becomes what the function returns: nothing is a list of
    // () values, and several results would make elements no type describes.
    const auto rs = f->results();
    if (rs.size() > 1) {
      diag(args[0]->span, "expected " + to_string(wanted) + ", got " + to_string(*f));
      return ExprTy::single(Type::list(Type()));
    }
    // A function from int to str turns []int into []str.
    return ExprTy::single(Type::list(rs.empty() ? t_of(Kind::Unit) : rs[0]));
  }
  if (name == "filter") {
    // The function only picks elements, so the list keeps its type even when the argument was bad.
    args_with_total_fn(fn_of({elem}, {boolean}), args, at);
    return ExprTy::single(recv);
  }
  if (name == "each") {
    args_with_total_fn(fn_of({elem}, {}), args, at);
    return ExprTy::single(t_of(Kind::Unit));
  }
  if (name == "sorted_by") {
    // The function compares two elements at a time and answers with a bool. Reordering leaves the
    // list's type as it was.
    args_with_total_fn(fn_of({elem, elem}, {boolean}), args, at);
    return ExprTy::single(recv);
  }
  if (name == "sum") {
    check_args({}, args, at);
    if (!elem_is({Kind::Int, Kind::Float}))
      diag(at, "sum needs []int or []float, got " + to_string(recv));
    // The sum has the type of the elements, so []float gives float.
    return ExprTy::single(elem);
  }
  if (name == "sorted") {
    check_args({}, args, at);
    if (!elem_is({Kind::Int, Kind::Float, Kind::Str}))
      diag(at, "sorted needs comparable elements, got " + to_string(recv));
    return ExprTy::single(recv);
  }
  if (name == "join") {
    // The separator is checked before the elements, and neither test stops the other, so both
    // mistakes can be reported for one call.
    const Type params[] = {t_of(Kind::Str)};
    check_args(params, args, at);
    if (!elem_is({Kind::Str})) diag(at, "join needs []str, got " + to_string(recv));
    return ExprTy::single(t_of(Kind::Str));
  }
  return std::nullopt;
}

}  // namespace kelvo
