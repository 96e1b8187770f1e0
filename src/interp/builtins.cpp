// The builtin functions, the conversion expressions and the method-call
// dispatcher of native values.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "interp/interp.h"
#include "base/oserror.h"
#include "runtime/printf.h"
#include "base/symbols.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

enum class Builtin { Print, Printf, Sprintf, Len, Ord, Chr, Args, Input, Clone, Append };

// Builtins by symbol; symbols are small dense integers.
const std::vector<std::optional<Builtin>>& builtin_table() {
  static const auto table = [] {
    const std::pair<const char*, Builtin> entries[] = {
        {"print", Builtin::Print},   {"printf", Builtin::Printf}, {"sprintf", Builtin::Sprintf},
        {"len", Builtin::Len},       {"ord", Builtin::Ord},       {"chr", Builtin::Chr},
        {"args", Builtin::Args},     {"input", Builtin::Input},   {"clone", Builtin::Clone},
        {"append", Builtin::Append},
    };
    std::vector<std::optional<Builtin>> t;
    for (const auto& [name, b] : entries) {
      Sym s = intern(name);
      if (t.size() <= s) t.resize(s + 1);
      t[s] = b;
    }
    return t;
  }();
  return table;
}

std::mutex& stdin_lock() {
  static std::mutex mu;
  return mu;
}

// The text with Unicode white space removed from both ends.
std::string_view trim(std::string_view s) {
  size_t from = 0;
  while (from < s.size()) {
    size_t at = from;
    if (!unicode::is_space(utf8::decode(s, at))) break;
    from = at;
  }
  size_t to = s.size();
  while (to > from) {
    size_t start = to - 1;
    while (start > from && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    if (!unicode::is_space(utf8::decode(s, at))) break;
    to = start;
  }
  return s.substr(from, to - from);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (!neg) {
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits with an optional point (at least one digit), then an optional
  // exponent with an optional sign.
  size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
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
  if (i != body.size()) return std::nullopt;
  // strtod rounds correctly and overflows to infinity like a literal would.
  std::string text(body);
  double d = std::strtod(text.c_str(), nullptr);
  return neg ? -d : d;
}

ErrVal plain_error(std::string msg) { return ErrVal{std::move(msg), "", "", "", nullptr}; }

Value pair(Value v, Value err) { return Value::tuple({std::move(v), std::move(err)}); }

std::string parse_error(std::string_view text, const char* type) {
  return "cannot parse " + fmt::quote(text) + " as " + type;
}

}  // namespace

Value Interp::builtin_call(Sym name, Args& args) {
  const auto& table = builtin_table();
  if (name >= table.size() || !table[name]) fault("unknown function: " + sym_text(name));
  const size_t n = args.size();
  switch (*table[name]) {
    case Builtin::Print: {
      std::string line;
      for (size_t i = 0; i < n; ++i) {
        if (i) line += ' ';
        render_into(line, args[i], 0);
      }
      out.push_str(line);
      out.push_str("\n");
      return Value::unit();
    }
    case Builtin::Printf:
      return printf_builtin(name, args, true);
    case Builtin::Sprintf:
      return printf_builtin(name, args, false);
    case Builtin::Len: {
      if (n >= 1) {
        const Value& x = args[0];
        if (x.is(Value::Str)) return Value::integer(x.str_obj()->cps);
        if (x.is(Value::List)) return Value::integer(static_cast<int64_t>(x.items().size()));
        if (x.is(Value::Map)) return Value::integer(static_cast<int64_t>(x.map_obj()->map.size()));
      }
      fault("len needs str, list, or map");
    }
    case Builtin::Ord: {
      if (n < 1 || !args[0].is(Value::Str)) fault("ord needs a str");
      const StrObj* s = args[0].str_obj();
      if (s->cps != 1) fault("ord needs a single character");
      size_t at = 0;
      return Value::integer(utf8::decode(s->s, at));
    }
    case Builtin::Chr: {
      if (n < 1 || !args[0].is(Value::Int)) fault("chr needs an int");
      const int64_t c = args[0].as_int();
      if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        fault("chr: invalid code point " + std::to_string(c));
      std::string s;
      utf8::append(s, static_cast<char32_t>(c));
      return Value::str(std::move(s));
    }
    case Builtin::Args: {
      std::vector<Value> items;
      for (const std::string& a : this->args) items.push_back(Value::str(a));
      return Value::list(std::move(items));
    }
    case Builtin::Input:
      return input_builtin(args);
    case Builtin::Clone:
      if (n < 1 || !(args[0].is(Value::List) || args[0].is(Value::Map)))
        fault("clone needs a list or map (value types already copy)");
      return clone_container(args[0]);
    case Builtin::Append: {
      if (n < 1 || !args[0].is(Value::List)) fault("append needs a list first argument");
      std::vector<Value> items;
      items.reserve(args[0].items().size() + n - 1);
      items = args[0].items();
      for (size_t i = 1; i < n; ++i) items.push_back(std::move(args[i]));
      return Value::list(std::move(items));
    }
  }
  fault("unknown function: " + sym_text(name));
}

Value Interp::printf_builtin(Sym name, Args& args, bool to_out) {
  if (args.empty() || !args[0].is(Value::Str)) fault(sym_text(name) + " needs a format string");
  auto parsed = fmt::parse(args[0].text());
  if (auto* e = std::get_if<fmt::FmtError>(&parsed)) fault(e->msg("printf"));
  std::string text;
  if (auto msg = fmt::apply(std::get<std::vector<fmt::Piece>>(parsed), args.data() + 1,
                            args.size() - 1, text))
    fault(std::move(*msg));
  if (!to_out) return Value::str(std::move(text));
  out.push_str(text);
  return Value::unit();
}

Value Interp::input_builtin(Args& args) {
  if (args.empty() || !args[0].is(Value::Str)) fault("input needs a str prompt");
  out.push_str(args[0].text());
  std::lock_guard lock(stdin_lock());
  char* buf = nullptr;
  size_t cap = 0;
  errno = 0;
  ssize_t got = getline(&buf, &cap, stdin);
  std::string line = got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
  std::free(buf);
  if (got < 0) {
    if (std::ferror(stdin)) {
      const int err = errno;
      std::clearerr(stdin);
      return pair(Value::str(std::string()),
                  Value::error(plain_error("stdin: " + os_error_text(err))));
    }
    return pair(Value::str(std::string()), Value::error(plain_error("eof")));
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return pair(Value::str(std::move(line)), Value::none());
}

// ---- conversions ----

Value Interp::convert(const TypeExpr& target, Value v) {
  if (target.kind != TypeKind::Named && target.kind != TypeKind::List)
    fault("bad conversion target");
  if (v.is(Value::Py)) return py_extract(target, v);
  if (target.kind == TypeKind::List) {
    if (v.is(Value::List)) return v;
    return pair(zero(target),
                Value::error(plain_error("cannot convert " + render(v) + " to list")));
  }
  const std::string& to = target.name.text;
  if (to == "str") {
    // Strings are immutable, so a str converts to itself; numbers and
    // booleans render as ASCII.
    if (v.is(Value::Str)) return v;
    if (v.is(Value::Int)) {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      return Value::str_ascii(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    if (v.is(Value::Float) || v.is(Value::Bool)) return Value::str_ascii(render(v));
    return Value::str(render(v));
  }
  if (to == "py") return to_py(v);
  if (to == "int") {
    if (v.is(Value::Int)) return v;
    if (v.is(Value::Float)) {
      const double d = v.as_float();
      if (std::isnan(d)) return Value::integer(0);
      if (d >= 9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::max());
      if (d <= -9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::min());
      return Value::integer(static_cast<int64_t>(d));
    }
    if (v.is(Value::Str)) return parse_conversion(target, v);
  } else if (to == "float") {
    if (v.is(Value::Int)) return Value::flt(static_cast<double>(v.as_int()));
    if (v.is(Value::Float)) return v;
    if (v.is(Value::Str)) return parse_conversion(target, v);
  } else if (to == "bool") {
    if (v.is(Value::Bool)) return v;
    if (v.is(Value::Str)) return parse_conversion(target, v);
  }
  Value z = zero(target);
  return pair(std::move(z), Value::error(plain_error("cannot convert " + render(v) + " to " + to)));
}

Value Interp::parse_conversion(const TypeExpr& target, const Value& v) {
  const std::string& to = target.name.text;
  const std::string_view t = trim(v.text());
  if (to == "int") {
    if (auto i = parse_int(t)) return pair(Value::integer(*i), Value::none());
    return pair(Value::integer(0), Value::error(plain_error(parse_error(v.text(), "int"))));
  }
  if (to == "float") {
    if (auto d = parse_float(t)) return pair(Value::flt(*d), Value::none());
    return pair(Value::flt(0.0), Value::error(plain_error(parse_error(v.text(), "float"))));
  }
  if (t == "true" || t == "false") return pair(Value::boolean(t == "true"), Value::none());
  return pair(Value::boolean(false), Value::error(plain_error(parse_error(v.text(), "bool"))));
}

// ---- methods ----

Value Interp::method_call(const Value& recv, Sym name, Args& args) {
  switch (recv.tag()) {
    case Value::Str:
      return str_method(recv, name, args);
    case Value::List:
      return list_method(recv, name, args);
    case Value::Map:
      return map_method(recv, name, args);
    case Value::Ctx:
      return ctx_method(recv, name, args);
    case Value::Module: {
      // A function of an imported file module has its qualified name. It
      // is built and interned once per module and member: interning takes
      // the process-wide symbol lock.
      thread_local std::unordered_map<uint64_t, Sym> qualified;
      const uint64_t key = (uint64_t{recv.as_sym()} << 32) | name;
      auto it = qualified.find(key);
      if (it == qualified.end())
        it = qualified.emplace(key, intern(sym_text(recv.as_sym()) + "." + sym_text(name))).first;
      const Sym fn = it->second;
      if (function(fn)) return call_named(fn, args);
      return stdlib_call(recv.as_sym(), name, args);
    }
    default:
      fault("no method " + sym_text(name) + " on this value");
  }
}

}  // namespace kelvo
