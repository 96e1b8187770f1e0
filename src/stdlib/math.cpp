#include "stdlib/math.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/symbols.h"
#include "runtime/messages.h"

namespace kelvo::math {

namespace {

enum class Fn { Abs, Min, Max, Sqrt, Pow, Exp, Ln, Log, Sin, Cos, Tan, Floor, Ceil, Round };

std::optional<Fn> fn_of(Sym s) {
  static const auto table = [] {
    const std::pair<const char*, Fn> entries[] = {
        {"abs", Fn::Abs},   {"min", Fn::Min},     {"max", Fn::Max}, {"sqrt", Fn::Sqrt},
        {"pow", Fn::Pow},   {"exp", Fn::Exp},     {"ln", Fn::Ln},   {"log", Fn::Log},
        {"sin", Fn::Sin},   {"cos", Fn::Cos},     {"tan", Fn::Tan}, {"floor", Fn::Floor},
        {"ceil", Fn::Ceil}, {"round", Fn::Round},
    };
    std::vector<std::optional<Fn>> t;
    for (const auto& [name, f] : entries) {
      const Sym sym = intern(name);
      if (t.size() <= sym) t.resize(sym + 1);
      t[sym] = f;
    }
    return t;
  }();
  return s < table.size() ? table[s] : std::nullopt;
}

// A rounded float as an int, saturating at both ends; NaN gives 0.
int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

[[noreturn]] void bad(Interp& in, Sym member) {
  in.fault("math." + sym_text(member) + ": bad arguments");
}

bool all_floats(const Args& args, size_t n) {
  if (args.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!args[i].is(Value::Float)) return false;
  return true;
}

}  // namespace

Value call(Interp& in, Sym member, Args& args) {
  const auto fn = fn_of(member);
  if (!fn) bad(in, member);
  switch (*fn) {
    case Fn::Abs:
      if (args.size() == 1 && args[0].is(Value::Int)) {
        const int64_t i = args[0].as_int();
        if (i == std::numeric_limits<int64_t>::min()) in.fault(msg::kIntegerOverflow);
        return Value::integer(i < 0 ? -i : i);
      }
      if (!all_floats(args, 1)) bad(in, member);
      return Value::flt(std::fabs(args[0].as_float()));
    case Fn::Min:
    case Fn::Max: {
      const bool min = *fn == Fn::Min;
      if (args.size() == 2 && args[0].is(Value::Int) && args[1].is(Value::Int)) {
        const int64_t a = args[0].as_int(), b = args[1].as_int();
        return Value::integer(min ? std::min(a, b) : std::max(a, b));
      }
      if (!all_floats(args, 2)) bad(in, member);
      // fmin and fmax return the other argument when one is NaN.
      const double a = args[0].as_float(), b = args[1].as_float();
      return Value::flt(min ? std::fmin(a, b) : std::fmax(a, b));
    }
    case Fn::Pow:
    case Fn::Log: {
      if (!all_floats(args, 2)) bad(in, member);
      const double a = args[0].as_float(), b = args[1].as_float();
      // log takes the base first.
      return Value::flt(*fn == Fn::Pow ? std::pow(a, b) : std::log(b) / std::log(a));
    }
    default:
      break;
  }
  if (!all_floats(args, 1)) bad(in, member);
  const double x = args[0].as_float();
  switch (*fn) {
    case Fn::Sqrt:
      return Value::flt(std::sqrt(x));
    case Fn::Exp:
      return Value::flt(std::exp(x));
    case Fn::Ln:
      return Value::flt(std::log(x));
    case Fn::Sin:
      return Value::flt(std::sin(x));
    case Fn::Cos:
      return Value::flt(std::cos(x));
    case Fn::Tan:
      return Value::flt(std::tan(x));
    case Fn::Floor:
      return Value::integer(saturate(std::floor(x)));
    case Fn::Ceil:
      return Value::integer(saturate(std::ceil(x)));
    case Fn::Round:
      // std::round takes halves away from zero.
      return Value::integer(saturate(std::round(x)));
    default:
      bad(in, member);
  }
}

}  // namespace kelvo::math
