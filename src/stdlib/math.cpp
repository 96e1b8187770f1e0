/*
 * Implements the numeric members as plain functions that take their arguments as dynamic values
 * and return a new value. Each function checks the count and kinds of its arguments before reading
 * them, and a mismatch goes through one shared fault helper that names the member. Float results
 * come straight from the C math library, so a domain error such as the square root of a negative
 * number yields NaN, not a fault. A constant table ties names to functions, and the library object
 * at the end exposes that table.
 */
#include "stdlib/math.h"

#include <cmath>
#include <limits>
#include <optional>

#include "runtime/host.h"
#include "base/messages.h"

namespace kelvo::math {

namespace {

// A rounded float as an int, saturating at both ends; NaN gives 0.
int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  // The bound is 2^63, which a double holds exactly, while the largest int64_t (2^63 - 1) does not
  // fit one. Casting a value outside the range is undefined, so both ends and NaN are handled
  // before the cast.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Does not return, so callers can read the arguments as floats right after their check.
[[noreturn]] void bad(Host& h, const char* member) {
  h.fault(std::string("math.") + member + ": bad arguments");
}

// Ints are not converted: sqrt(4) faults where sqrt(4.0) gives 2.0.
bool all_floats(const Args& args, size_t n) {
  if (args.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!args[i].is(Value::Float)) return false;
  return true;
}

// The one float argument of a function of one float.
double x_of(Host& h, Args& args, const char* member) {
  if (!all_floats(args, 1)) bad(h, member);
  return args[0].as_float();
}

Value abs_of(Host& h, const Value&, Args& args) {
  if (args.size() == 1 && args[0].is(Value::Int)) {
    const int64_t i = args[0].as_int();
    // The smallest int has no positive counterpart, so negating it would overflow.
    if (i == std::numeric_limits<int64_t>::min()) h.fault(msg::kIntegerOverflow);
    return Value::integer(i < 0 ? -i : i);
  }
  return Value::flt(std::fabs(x_of(h, args, "abs")));
}

// fmin and fmax return the other argument when one is NaN.
template <bool kMin>
Value min_max(Host& h, const Value&, Args& args) {
  // Two ints stay ints; a mixed pair such as (1, 2.0) fails both checks and faults.
  if (args.size() == 2 && args[0].is(Value::Int) && args[1].is(Value::Int)) {
    const int64_t a = args[0].as_int(), b = args[1].as_int();
    return Value::integer(kMin ? std::min(a, b) : std::max(a, b));
  }
  if (!all_floats(args, 2)) bad(h, kMin ? "min" : "max");
  const double a = args[0].as_float(), b = args[1].as_float();
  return Value::flt(kMin ? std::fmin(a, b) : std::fmax(a, b));
}

Value pow_of(Host& h, const Value&, Args& args) {
  if (!all_floats(args, 2)) bad(h, "pow");
  return Value::flt(std::pow(args[0].as_float(), args[1].as_float()));
}

// log takes the base first.
Value log_of(Host& h, const Value&, Args& args) {
  if (!all_floats(args, 2)) bad(h, "log");
  // For example, log(2.0, 8.0) divides ln 8 by ln 2, about 3; rounding may leave the quotient
  // slightly off a whole number.
  return Value::flt(std::log(args[1].as_float()) / std::log(args[0].as_float()));
}

Value pi_value(Host&, const Value&, Args&) { return Value::flt(3.141592653589793); }
Value e_value(Host&, const Value&, Args&) { return Value::flt(2.718281828459045); }

constexpr LibMember kMath[] = {
    {"abs", "", abs_of},
    {"min", "", min_max<true>},
    {"max", "", min_max<false>},
    {"sqrt", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::sqrt(x_of(h, a, "sqrt"))); }},
    {"pow", "fn(float, float) float", pow_of},
    {"exp", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::exp(x_of(h, a, "exp"))); }},
    {"ln", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::log(x_of(h, a, "ln"))); }},
    {"log", "fn(float, float) float", log_of},
    {"sin", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::sin(x_of(h, a, "sin"))); }},
    {"cos", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::cos(x_of(h, a, "cos"))); }},
    {"tan", "fn(float) float",
     [](Host& h, const Value&, Args& a) { return Value::flt(std::tan(x_of(h, a, "tan"))); }},
    {"floor", "fn(float) int",
     [](Host& h, const Value&, Args& a) {
       // Rounding comes before the cast, which only truncates: -2.5 becomes -3.0, then -3.
       return Value::integer(saturate(std::floor(x_of(h, a, "floor"))));
     }},
    {"ceil", "fn(float) int",
     [](Host& h, const Value&, Args& a) {
       return Value::integer(saturate(std::ceil(x_of(h, a, "ceil"))));
     }},
    // std::round takes halves away from zero.
    {"round", "fn(float) int",
     [](Host& h, const Value&, Args& a) {
       return Value::integer(saturate(std::round(x_of(h, a, "round"))));
     }},
    {"pi", "float", pi_value, true},
    {"e", "float", e_value, true},
};

}  // namespace

const Library& library() {
  static constexpr Library lib{"math", kMath};
  return lib;
}

}  // namespace kelvo::math
