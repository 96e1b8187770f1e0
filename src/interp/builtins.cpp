// The builtin functions, the conversion expressions and the method-call
// dispatcher of native values.
#include "interp/builtins.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/fileio.h"
#include "base/oserror.h"
#include "base/symbols.h"
#include "runtime/render.h"
#include "base/text.h"
#include "base/utf8.h"
#include "interp/interp.h"
#include "interp/member_index.h"
#include "interp/methods.h"
#include "runtime/blocking.h"
#include "base/messages.h"
#include "runtime/printf.h"

namespace kelvo {

namespace {

// A line of standard input is at most as long as a string may be.
constexpr const char* kLineTooLong = "stdin: line too long";

// The mutex is a function-local static, so it is built on first use and shared by every thread of
// the process. `input_builtin` holds it across one whole read, so two threads cannot each take
// part of the same line.
std::mutex& stdin_lock() {
  static std::mutex mu;
  return mu;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts one optional sign and then decimal digits only. An empty text, a lone sign, any other
// character or a value outside int64 gives nullopt. Spaces are refused here, which is why
// `parse_conversion` trims first.
std::optional<int64_t> parse_int(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  // Accumulate negatively so the most negative integer parses too.
  int64_t v = 0;
  // For "42", v goes 0, -4, -42 and is negated at the end; for "-42" it stays as it is. Both
  // overflow checks are needed: the multiplication can overflow, and so can taking the next digit
  // away.
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (!neg) {
    // Here v is -9223372036854775808, whose positive counterpart does not fit in int64, so
    // negating it would overflow. The same digits with a minus sign are valid and skip this
    // branch.
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

// Only `a` is lowered, so `b` must be given in lower case; with an upper-case letter in `b`
// nothing would match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// The whole shape is checked by hand before strtod sees the text, because strtod alone would also
// take hexadecimal, leading spaces and a number followed by other characters.
std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // A sign before "nan" is accepted and dropped.
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits with an optional point (at least one digit), then an optional
  // exponent with an optional sign.
  size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  // Digits on both sides of the point go into one count, so "5." and ".5" pass while "." alone
  // stops at the `digits == 0` test.
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over refuses the text: for "1.5x" the scan stops at 3 of 4 characters.
  if (i != body.size()) return std::nullopt;
  // strtod rounds correctly and overflows to infinity like a literal would.
  std::string text(body);
  // strtod needs a terminated string, which a view does not promise, hence the copy. The sign was
  // cut off earlier and is put back on the result, so "-0" gives negative zero.
  double d = std::strtod(text.c_str(), nullptr);
  return neg ? -d : d;
}

// An error with a message only: its origin is empty and it has no cause, unlike those made by
// `error_new` and `error_wrap`.
ErrVal plain_error(std::string msg) { return ErrVal{std::move(msg), "", "", "", nullptr}; }

// The (value, error) result of operations that fail without faulting. On success the second part
// is `Value::none()`; on failure the first part is a placeholder such as an empty str or a zero.
Value pair(Value v, Value err) { return Value::tuple({std::move(v), std::move(err)}); }

std::string parse_error(std::string_view text, const char* type) {
  return "cannot parse " + quote(text) + " as " + type;
}

// The builtins are the interpreter's own: their host is always an Interp.
Interp& interp(Host& h) { return static_cast<Interp&>(h); }

// The line is put together in full and written with one call. Without arguments it is just the
// newline.
Value print_builtin(Host& h, const Value&, Args& args) {
  TextBuf line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    render_into(line, args[i], 0);
  }
  line += '\n';
  h.write(line.view());
  return Value::unit();
}

// The checks rely on `fault` not returning: `args.data() + 1` needs at least one argument, and
// `std::get` needs a parse that succeeded. Arguments after the format are passed on as a pointer
// and a count, which may be zero.
std::string formatted(Host& h, const char* name, Args& args) {
  if (args.empty() || !args[0].is(Value::Str))
    h.fault(std::string(name) + " needs a format string");
  auto parsed = fmt::parse(args[0].text());
  if (auto* e = std::get_if<fmt::FmtError>(&parsed)) h.fault(e->msg("printf"));
  std::string text;
  if (auto msg = fmt::apply(std::get<std::vector<fmt::Piece>>(parsed), args.data() + 1,
                            args.size() - 1, text))
    h.fault(std::move(*msg));
  return text;
}

Value printf_builtin(Host& h, const Value&, Args& args) {
  h.write(formatted(h, "printf", args));
  return Value::unit();
}

Value sprintf_builtin(Host& h, const Value&, Args& args) {
  return Value::str(formatted(h, "sprintf", args));
}

// A str is measured by `cps()`, the same count that `ord_builtin` compares with 1 to find a single
// character. No argument, or one of another kind, ends in the fault.
Value len_builtin(Host& h, const Value&, Args& args) {
  if (!args.empty()) {
    const Value& x = args[0];
    if (x.is(Value::Str)) return Value::integer(static_cast<int64_t>(x.str_obj()->cps()));
    if (x.is(Value::List)) return Value::integer(static_cast<int64_t>(x.items().size()));
    if (x.is(Value::Map)) return Value::integer(static_cast<int64_t>(x.map_obj()->map.size()));
  }
  h.fault("len needs str, list, or map");
}

Value ord_builtin(Host& h, const Value&, Args& args) {
  if (args.empty() || !args[0].is(Value::Str)) h.fault("ord needs a str");
  const StrObj* s = args[0].str_obj();
  // This also rules out the empty string, so the decode at position 0 has a character to read.
  if (s->cps() != 1) h.fault("ord needs a single character");
  size_t at = 0;
  return Value::integer(utf8::decode(s->text(), at));
}

Value chr_builtin(Host& h, const Value&, Args& args) {
  if (args.empty() || !args[0].is(Value::Int)) h.fault("chr needs an int");
  const int64_t c = args[0].as_int();
  // Surrogates have no valid UTF-8 form and Unicode ends at 0x10FFFF. The test must come before
  // the cast to char32_t, which would otherwise cut 4294967361 down to 65 and return "A".
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    h.fault("chr: invalid code point " + std::to_string(c));
  std::string s;
  utf8::append(s, static_cast<char32_t>(c));
  return Value::str(std::move(s));
}

Value args_builtin(Host& h, const Value&, Args&) {
  ValueArray items;
  for (const std::string& a : interp(h).args) items.push_back(Value::str(a));
  return Value::list(std::move(items));
}

// Only a bad prompt argument faults. End of input, read errors, overlong lines and invalid UTF-8
// come back as an empty str paired with an error, so the program can handle them.
Value input_builtin(Host& h, const Value&, Args& args) {
  if (args.empty() || !args[0].is(Value::Str)) h.fault("input needs a str prompt");
  h.write(args[0].text());
  // Comes before the lock because waiting for another thread's read can block just as the read
  // itself can.
  blocking::before_blocking();
  std::lock_guard lock(stdin_lock());
  std::string line;
  // Cleared so that an old errno is not reported as the cause of this read's failure.
  errno = 0;
  switch (read_line(stdin, line, kMaxStrBytes)) {
    case LineRead::Error: {
      // Saved first, since later library calls may change errno. Clearing the stream's error flag
      // lets a later `input` try again.
      const int err = errno;
      std::clearerr(stdin);
      return pair(Value::str(std::string()),
                  Value::error(plain_error("stdin: " + os_error_text(err))));
    }
    // The error tells end of input apart from a blank line, which gives an empty str with no
    // error.
    case LineRead::End:
      return pair(Value::str(std::string()), Value::error(plain_error("eof")));
    case LineRead::TooLong:
      return pair(Value::str(std::string()), Value::error(plain_error(kLineTooLong)));
    case LineRead::Line:
      break;
  }
  // A str holds valid UTF-8 only; other bytes are refused as file.read
  // refuses them, rather than replaced behind the program's back.
  if (!utf8::valid(line))
    return pair(Value::str(std::string()),
                Value::error(plain_error(std::string("stdin: ") + kNotUtf8)));
  return pair(Value::str(std::move(line)), Value::none());
}

Value clone_builtin(Host& h, const Value&, Args& args) {
  if (args.empty() || !(args[0].is(Value::List) || args[0].is(Value::Map)))
    h.fault("clone needs a list or map (value types already copy)");
  return clone_container(args[0]);
}

// Builds a new list and leaves the first argument's list unchanged; the added values are moved out
// of `args`. With no values to add, the result is a plain copy.
Value append_builtin(Host& h, const Value&, Args& args) {
  const size_t n = args.size();
  if (n < 1 || !args[0].is(Value::List)) h.fault("append needs a list first argument");
  ValueArray items;
  // Checked before anything is reserved. A list of 3 with two values to add has n = 3, so the new
  // size is 3 + 3 - 1 = 5.
  if (!list_fits(args[0].items().size() + n - 1)) h.fault(msg::kListTooLarge);
  items.reserve(args[0].items().size() + n - 1);
  items.append(args[0].items().begin(), args[0].items().end());
  for (size_t i = 1; i < n; ++i) items.push_back(std::move(args[i]));
  return Value::list(std::move(items));
}

// Each row holds a name, a signature text that may be empty, and the implementation. A signature
// does not replace the checks inside a function: `ord` and `chr` have one and still test their
// argument.
constexpr LibMember kBuiltins[] = {
    {"print", "", print_builtin},         {"printf", "", printf_builtin},
    {"sprintf", "", sprintf_builtin},     {"len", "", len_builtin},
    {"ord", "fn(str) int", ord_builtin},  {"chr", "fn(int) str", chr_builtin},
    {"args", "fn() ([]str)", args_builtin}, {"input", "", input_builtin},
    {"clone", "", clone_builtin},         {"append", "", append_builtin},
};

// ---- the error module ----

Value error_new(Host& h, const Value&, Args& args) {
  // The message is read from the end of `args`, so arguments before it are ignored.
  const size_t n = args.size();
  if (n < 1 || !args[n - 1].is(Value::Str)) h.fault("error.new needs a str");
  return Value::error(ErrVal{std::string(args[n - 1].text()), "", "", h.origin(), nullptr});
}

Value error_wrap(Host& h, const Value&, Args& args) {
  const size_t n = args.size();
  if (n < 2 || !args[n - 1].is(Value::Str) || !args[n - 2].is(Value::Error))
    h.fault("error.wrap needs an error and a str");
  // The cause is copied and then held as a shared const value, so the new error keeps the wrapped
  // one, with its own origin, unchanged.
  ErrVal cause = args[n - 2].err();
  return Value::error(ErrVal{std::string(args[n - 1].text()), "", "", h.origin(),
                             std::make_shared<const ErrVal>(std::move(cause))});
}

constexpr LibMember kError[] = {
    {"new", "fn(str) error", error_new},
    {"wrap", "fn(error, str) error", error_wrap},
};

}  // namespace

// The table is static, so the reference stays valid for the whole run and the index in
// `builtin_call` can be built from it once.
const Library& builtins_library() {
  static constexpr Library lib{"builtins", kBuiltins};
  return lib;
}

const Library& error_library() {
  static constexpr Library lib{"error", kError};
  return lib;
}

// The index is built on the first call and shared afterwards. Builtins have no receiver, so they
// are passed unit, which they ignore.
Value Interp::builtin_call(Sym name, Args& args) {
  static const MemberIndex index(builtins_library());
  const LibMember* m = index.find(name);
  if (!m) fault("unknown function: " + sym_text(name));
  return m->impl(*this, Value::unit(), args);
}

// ---- conversions ----

Value int_text(int64_t i) {
  // The longest int64, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  return Value::str_ascii(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The shape of the result depends on the source. Conversions that cannot fail, such as int to
// float, give the bare value; parsing a str to int, float or bool gives a (value, error) pair, and
// so does an unsupported combination. Python values go to `py_extract` before any of this.
Value Interp::convert(const TypeExpr& target, Value v) {
  if (target.kind != TypeKind::Named && target.kind != TypeKind::List)
    fault("bad conversion target");
  if (v.is(Value::Py)) return py_extract(target, v);
  if (target.kind == TypeKind::List) {
    if (v.is(Value::List)) return v;
    return pair(zero(target),
                Value::error(plain_error("cannot convert " + render(v) + " to list")));
  }
  switch (target.res) {
    case TypeRes::Str:
      // Strings are immutable, so a str converts to itself; numbers and
      // booleans render as ASCII.
      if (v.is(Value::Str)) return v;
      if (v.is(Value::Int)) return int_text(v.as_int());
      if (v.is(Value::Float) || v.is(Value::Bool)) return Value::str_ascii(render(v));
      return render_str(v);
    case TypeRes::Py:
      return to_py(v);
    case TypeRes::Int:
      if (v.is(Value::Int)) return v;
      if (v.is(Value::Float)) {
        const double d = v.as_float();
        // Casting NaN or an out-of-range double to int64 is undefined, so NaN becomes 0 and large
        // values stop at the nearest limit.
        if (std::isnan(d)) return Value::integer(0);
        // The bound is 2^63, which a double holds exactly, while the largest int64 does not fit
        // one exactly. With `>` instead of `>=`, 2^63 itself would reach the cast.
        if (d >= 9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::max());
        if (d <= -9223372036854775808.0)
          return Value::integer(std::numeric_limits<int64_t>::min());
        // The cast cuts toward zero: -2.7 becomes -2.
        return Value::integer(static_cast<int64_t>(d));
      }
      if (v.is(Value::Str)) return parse_conversion(target, v);
      break;
    case TypeRes::Float:
      // Above 2^53 not every int has an exact double, so a large value may be rounded.
      if (v.is(Value::Int)) return Value::flt(static_cast<double>(v.as_int()));
      if (v.is(Value::Float)) return v;
      if (v.is(Value::Str)) return parse_conversion(target, v);
      break;
    case TypeRes::Bool:
      if (v.is(Value::Bool)) return v;
      if (v.is(Value::Str)) return parse_conversion(target, v);
      break;
    default:
      break;
  }
  // Combinations without a rule end here, such as a bool converted to int: the target's zero value
  // together with an error.
  Value z = zero(target);
  return pair(std::move(z), Value::error(plain_error("cannot convert " + render(v) + " to " +
                                                     target.name.text)));
}

// `v` must be a str, and a target other than int or float is taken as bool. Parsing uses the
// trimmed text, so " 42 " gives 42, but the error quotes the text as it was given.
Value Interp::parse_conversion(const TypeExpr& target, const Value& v) {
  const std::string_view t = trim_space(v.text());
  if (target.res == TypeRes::Int) {
    if (auto i = parse_int(t)) return pair(Value::integer(*i), Value::none());
    return pair(Value::integer(0), Value::error(plain_error(parse_error(v.text(), "int"))));
  }
  if (target.res == TypeRes::Float) {
    if (auto d = parse_float(t)) return pair(Value::flt(*d), Value::none());
    return pair(Value::flt(0.0), Value::error(plain_error(parse_error(v.text(), "float"))));
  }
  // The match is exact, so "True" or "1" is an error.
  if (t == "true" || t == "false") return pair(Value::boolean(t == "true"), Value::none());
  return pair(Value::boolean(false), Value::error(plain_error(parse_error(v.text(), "bool"))));
}

// ---- methods ----

Value Interp::method_call(const Value& recv, Sym name, Args& args) {
  // Built once on the first call and shared by all threads. The "Ctx" library must be registered
  // by then, as its pointer is dereferenced directly.
  static const MemberIndex str_index(str_library()), list_index(list_library()),
      map_index(map_library()), ctx_index(*library("Ctx"));
  switch (recv.tag()) {
    case Value::Str:
      return lib_method(str_index, "str", recv, name, args);
    case Value::List:
      return lib_method(list_index, "list", recv, name, args);
    case Value::Map:
      return lib_method(map_index, "map", recv, name, args);
    case Value::Ctx:
      return lib_method(ctx_index, "Ctx", recv, name, args);
    case Value::Module: {
      // A function of an imported file module has its qualified name. It
      // is built and interned once per module and member: interning takes
      // the process-wide symbol lock.
      thread_local std::unordered_map<uint64_t, Sym> qualified;
      // The module goes in the upper half and the member in the lower: symbols 3 and 7 give
      // 0x300000007, so two different pairs cannot share a key.
      const uint64_t key = (uint64_t{recv.as_sym()} << 32) | name;
      auto it = qualified.find(key);
      if (it == qualified.end())
        it = qualified.emplace(key, intern(sym_text(recv.as_sym()) + "." + sym_text(name))).first;
      const Sym fn = it->second;
      // A function defined in the program under the qualified name wins over a library member of
      // the same name.
      if (function(fn)) return call_named(fn, args);
      return module_call(recv.as_sym(), name, args);
    }
    default:
      fault("no method " + sym_text(name) + " on this value");
  }
}

Value Interp::module_call(Sym module, Sym member, Args& args) {
  const Library* lib = library(sym_text(module));
  if (!lib) fault(msg::no_member(sym_text(module), sym_text(member)));
  const LibMember* m = lib->find(sym_text(member));
  // A constant cannot be called, so it is refused with the same message as an unknown member.
  if (!m || m->constant) fault(sym_text(module) + "." + sym_text(member) + ": bad arguments");
  return m->impl(*this, Value::module(module), args);
}

Value Interp::module_constant(Sym module, Sym member) {
  const Library* lib = library(sym_text(module));
  const LibMember* m = lib ? lib->find(sym_text(member)) : nullptr;
  // Only the unchecked session gets here with a function or an unknown
  // name: the same mistake in a program gets the checker's message.
  if (!m && !function(intern(sym_text(module) + "." + sym_text(member))))
    fault(msg::no_member(sym_text(module), sym_text(member)));
  // What remains without a constant is a function, from a library or a file module, and those
  // cannot be used as plain values.
  if (!m || !m->constant) fault(msg::not_first_class(sym_text(module), sym_text(member)));
  Args none;
  // A constant is stored as an implementation too, and its value is what that returns when run
  // with no arguments.
  return m->impl(*this, Value::module(module), none);
}

}  // namespace kelvo
