#include "stdlib/test.h"

#include "runtime/equality.h"
#include "runtime/host.h"
#include "base/messages.h"
#include "runtime/render.h"

namespace kelvo::test {

namespace {

// Host::fault never returns, but the compiler does not carry that through
// a virtual call.
[[noreturn]] void stop(Host& h, std::string msg) {
  h.fault(std::move(msg));
  __builtin_unreachable();
}

[[noreturn]] void bad(Host& h, const char* member) {
  stop(h, std::string("test.") + member + ": bad arguments");
}

// A failed assertion, made as error.new makes errors: the origin is the
// statement evaluating the call.
Value failure(Host& h, std::string msg, std::string pytype = {}) {
  return Value::error(ErrVal{std::move(msg), std::move(pytype), "", h.origin(), nullptr});
}

bool equal(Host& h, Args& args, const char* member) {
  if (args.size() != 2) bad(h, member);
  const Eq r = eq_value(args[0], args[1], 0);
  if (r == Eq::TooDeep) stop(h, msg::kTooDeepOrCyclic);
  return r == Eq::True;
}

// The wanted value is the second argument and is shown first.
Value eq(Host& h, const Value&, Args& args) {
  if (equal(h, args, "eq")) return Value::none();
  return failure(h, "expected " + render(args[1]) + ", got " + render(args[0]));
}

Value neq(Host& h, const Value&, Args& args) {
  if (!equal(h, args, "neq")) return Value::none();
  return failure(h, "both sides equal " + render(args[0]));
}

Value err(Host& h, const Value&, Args& args) {
  if (args.size() != 1) bad(h, "err");
  if (args[0].is(Value::Error)) return Value::none();
  if (!args[0].is(Value::None)) stop(h, "test.err needs an error?");
  return failure(h, "expected an error, got none");
}

Value skip(Host& h, const Value&, Args& args) {
  if (args.size() != 1 || !args[0].is(Value::Str)) bad(h, "skip");
  return failure(h, std::string(args[0].text()), std::string(kSkipMarker));
}

// eq and neq take any two values: the checker types them by a rule of its
// own.
constexpr LibMember kTest[] = {
    {"eq", "", eq},
    {"neq", "", neq},
    {"err", "fn(error?) error?", err},
    {"skip", "fn(str) error?", skip},
};

}  // namespace

const Library& library() {
  static constexpr Library lib{"test", kTest};
  return lib;
}

}  // namespace kelvo::test
