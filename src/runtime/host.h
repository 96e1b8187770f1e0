// What the standard libraries see of the interpreter that calls them: a
// fault, a call of a function value, program output, the origin stamped on
// new errors, and the struct types values are made of. The interpreter is
// the one implementation; libraries never include it.
#pragma once
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/value.h"

namespace kelvo {

class Host {
 public:
  // Ends the run with a fault carrying `msg`. Not virtual itself: the
  // compiler forgets [[noreturn]] on a call through the vtable, and callers
  // rely on it to know that code after a fault is never reached.
  [[noreturn, gnu::cold]] void fault(std::string msg) {
    raise_fault(std::move(msg));
    std::abort();  // an implementation that returned would be a defect
  }
  // Calls a function value with evaluated arguments.
  virtual Value call_value(const Value& callee, Args& args) = 0;
  // Writes program output.
  virtual void write(std::string_view text) = 0;
  // "FILE:LINE" (or "line N") of the running statement, for new errors.
  virtual std::string origin() const = 0;
  // The struct type named `name` with these fields, made once per run and
  // kept for its whole length; values of it are made with `make_struct`.
  virtual const StructType& struct_type(Sym name, const std::vector<Sym>& fields) = 0;

 protected:
  ~Host() = default;
  // Ends the run with a fault carrying `msg`; never returns.
  virtual void raise_fault(std::string msg) = 0;
};

}  // namespace kelvo
