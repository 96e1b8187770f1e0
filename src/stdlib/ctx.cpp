/*
 * Builds cancellation handles and answers whether they are done. A handle is made from two values,
 * a pointer to an interrupt flag and an optional deadline; deriving one passes on the parent's
 * values with one of them replaced or tightened, so a child never outlasts its parent's deadline.
 * Durations go from float seconds through 128-bit nanoseconds to a clock point, and either step
 * can report a value out of range.
 */
#include "stdlib/ctx.h"

#include <cmath>
#include <optional>
#include <string>

#include "runtime/host.h"
#include "runtime/ctx_inner.h"
#include "stdlib/interrupt.h"

namespace kelvo::ctx {

namespace {

using Clock = CtxInner::Clock;
using i128 = __int128;

constexpr i128 kNanosPerSecond = 1'000'000'000;

[[noreturn]] void bad(Host& h, const char* member) {
  h.fault(std::string("ctx.") + member + ": bad arguments");
}

const CtxInner& parent_of(Host& h, const Value& v) {
  if (!v.is(Value::Ctx)) h.fault("ctx: bad arguments");
  return CtxInner::of(v);
}

// Seconds as nanoseconds, rounded to the nearest; none from 2^64 seconds
// on. Negative and NaN seconds count as zero.
std::optional<i128> to_nanos(double seconds) {
  if (!(seconds > 0)) return 0;
  // This bound also keeps the cast to uint64_t below defined.
  if (!(seconds < 18446744073709551616.0)) return std::nullopt;
  const double whole = std::floor(seconds);
  // The fraction can round up to a full second: 0.9999999999 gives whole 0 and frac 1'000'000'000,
  // which the sum carries correctly.
  const auto frac = static_cast<i128>(std::llround((seconds - whole) * 1e9));
  return static_cast<i128>(static_cast<uint64_t>(whole)) * kNanosPerSecond + frac;
}

// now + nanos. Points in time are counted in whole seconds of 64 bits, so
// a sum past that overflows; a sum the clock's own type cannot hold (some
// centuries away) is kept as the latest point it can.
std::optional<Clock::time_point> after(i128 nanos) {
  // The count is added to nanoseconds unscaled, so this relies on Clock ticking in nanoseconds.
  const i128 now = Clock::now().time_since_epoch().count();
  const i128 at = now + nanos;
  // Must come before the clamp, which would otherwise swallow the overflow: 1e19 seconds fails
  // here, while 1e10 seconds passes and becomes the latest point.
  if (at / kNanosPerSecond > INT64_MAX) return std::nullopt;
  if (at > Clock::duration::max().count()) return Clock::time_point::max();
  return Clock::time_point(Clock::duration(static_cast<int64_t>(at)));
}

Value background(Host& h, const Value&, Args& args) {
  if (!args.empty()) bad(h, "background");
  return CtxInner::make(nullptr, std::nullopt);
}

Value timeout(Host& h, const Value&, Args& args) {
  if (args.size() != 2) bad(h, "timeout");
  const CtxInner& parent = parent_of(h, args[0]);
  if (!args[1].is(Value::Float)) bad(h, "timeout");
  const auto nanos = to_nanos(args[1].as_float());
  const auto at = nanos ? after(*nanos) : std::nullopt;
  if (!at) h.fault("ctx.timeout: seconds out of range");
  // The earlier deadline wins: a parent with 5 seconds left keeps its own when 10 are asked for.
  const auto deadline = parent.deadline && *parent.deadline < *at ? *parent.deadline : *at;
  return CtxInner::make(parent.sigint, deadline);
}

Value interrupt_handle(Host& h, const Value&, Args& args) {
  if (args.size() != 1) bad(h, "interrupt");
  const CtxInner& parent = parent_of(h, args[0]);
  return CtxInner::make(&interrupt::flag(), parent.deadline);
}

// Both methods derive from the same err() result, so done is true exactly when err would give an
// error.
template <bool kDone>
Value check_handle(Host& h, const Value& recv, Args& args) {
  if (!args.empty()) bad(h, kDone ? "done" : "err");
  const auto err = CtxInner::of(recv).err();
  if (kDone) return Value::boolean(err.has_value());
  if (!err) return Value::none();
  return Value::error(ErrVal{std::string(*err), "", "", "", nullptr});
}

constexpr LibMember kCtx[] = {
    {"background", "fn() Ctx", background},
    {"timeout", "fn(Ctx, float) Ctx", timeout},
    {"interrupt", "fn(Ctx) Ctx", interrupt_handle},
};

constexpr LibMember kMethods[] = {
    {"err", "fn() error?", check_handle<false>},
    {"done", "fn() bool", check_handle<true>},
};

}  // namespace

const Library& library() {
  static constexpr Library lib{"ctx", kCtx};
  return lib;
}

const Library& methods() {
  static constexpr Library lib{"Ctx", kMethods};
  return lib;
}

}  // namespace kelvo::ctx
