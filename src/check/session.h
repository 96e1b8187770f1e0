// The names of an interactive session. Nothing of it is held to the check,
// but every entry goes through the checker's walk to bind its names; the
// variables the top level of its entries defines persist from entry to
// entry, each in a slot of one frame that only grows, and a later
// definition of a name keeps the name's slot.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "load/resolve.h"
#include "syntax/ast.h"

namespace kelvo {

class Checker;

class SessionScope {
 public:
  SessionScope();
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

  // Makes the declarations of one entry known, then binds again every
  // function body in `fns` (the current declaration of each name) and
  // completes the records of those and of `structs`.
  void declarations(Program& entry, const std::vector<Decl*>& fns,
                    const std::vector<Decl*>& structs);
  // Binds the statements of one entry (the body of its wrapper function);
  // returns how many slots the top frame needs from now on.
  uint32_t statements(FnDecl& entry);
  // The names of the variables defined so far.
  std::vector<std::string> names() const;

 private:
  std::unique_ptr<Checker> checker_;
  Resolver records_;
};

}  // namespace kelvo
