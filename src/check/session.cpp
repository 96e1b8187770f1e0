// The interactive session's names, bound by the checker's walk in lenient mode.
#include "check/session.h"

#include "check/checker.h"

namespace kelvo {

// Runs each entry of a session through one lenient checker kept for the life of the scope, so
// names bound by an earlier entry are still there for the next, and then has the resolver go over
// the same code.
SessionScope::SessionScope()
    : checker_(std::make_unique<Checker>(CheckOptions{.require_main = false, .lenient = true})) {}

SessionScope::~SessionScope() = default;

void SessionScope::declarations(Program& entry, const std::vector<Decl*>& fns,
                                const std::vector<Decl*>& structs) {
  std::vector<FnDecl*> bodies;
  for (Decl* d : fns) bodies.push_back(&d->as<FnDecl>());
  checker_->enter(entry, bodies);
  // The whole entry is declared before the first body or struct is resolved, so that step never
  // starts with half of the entry's names.
  for (Decl& d : entry.decls) records_.declare(d);
  for (const auto* table : {&fns, &structs})
    for (Decl* d : *table) records_.resolve(*d);
}

uint32_t SessionScope::statements(FnDecl& entry) {
  const uint32_t size = checker_->top(entry);
  records_.resolve(entry.body);
  return size;
}

std::vector<std::string> SessionScope::names() const { return checker_->top_names(); }

}  // namespace kelvo
