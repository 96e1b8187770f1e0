/*
 * Calls members of the `test` module directly through the interpreter, with no checker in between,
 * and compares the message of the Fault each bad call throws. The program is empty, since
 * module_call needs only the interned names and the arguments.
 */
#include "stdlib/test.h"

#include <gtest/gtest.h>

#include "base/symbols.h"
#include "interp/interp.h"

namespace kelvo {
namespace {

// Misuse the checker rules out still faults cleanly at run time.
TEST(TestModule, MisuseFaults) {
  Program program;
  Interp in(program);
  const struct {
    const char* member;
    std::vector<Value> args;
    const char* fault;
  } cases[] = {
      {"eq", {Value::integer(1)}, "test.eq: bad arguments"},
      {"neq", {}, "test.neq: bad arguments"},
      {"err", {}, "test.err: bad arguments"},
      {"err", {Value::integer(1)}, "test.err needs an error?"},
      {"skip", {Value::integer(1)}, "test.skip: bad arguments"},
      {"skip", {Value::str("a"), Value::str("b")}, "test.skip: bad arguments"},
      {"same", {Value::integer(1), Value::integer(1)}, "test.same: bad arguments"},
  };
  // Each case gets fresh Args. For `err`, no argument and an argument of the wrong type give
  // different messages, while `skip` answers both mistakes alike.
  for (const auto& c : cases) {
    Args args;
    for (const Value& v : c.args) args.push(v);
    try {
      in.module_call(intern("test"), intern(c.member), args);
      // Reached only if the call returns; the failure is not fatal, so later cases still run.
      ADD_FAILURE() << c.member << " did not fault";
    } catch (const Fault& f) {
      EXPECT_EQ(f.msg, c.fault);
    }
  }
}

}  // namespace
}  // namespace kelvo
