// A library's members by symbol, for the calls the resolver could not bind
// ahead (a method called on a module value held in a variable, a function
// value of a builtin's name). Built once; symbols are small dense integers.
#pragma once
#include <vector>

#include "base/symbols.h"
#include "load/library.h"

namespace kelvo {

class MemberIndex {
 public:
  explicit MemberIndex(const Library& lib) {
    for (const LibMember& m : lib.members) {
      const Sym s = intern(m.name);
      if (by_sym_.size() <= s) by_sym_.resize(s + 1, nullptr);
      by_sym_[s] = &m;
    }
  }
  const LibMember* find(Sym s) const { return s < by_sym_.size() ? by_sym_[s] : nullptr; }

 private:
  std::vector<const LibMember*> by_sym_;
};

}  // namespace kelvo
