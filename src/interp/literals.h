// The values of a program's string literals, by the number the resolver
// gave each text, made on first use. They are kept in fixed chunks, so a
// value stays where it is while later literals are made: an operator may
// hold one literal's value while it reads the other's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/value.h"

namespace kelvo {

class Literals {
 public:
  // The value of literal `index`, null when it is not made yet.
  const Value* find(uint32_t index) const {
    const size_t chunk = index >> kShift;
    if (chunk >= chunks_.size()) return nullptr;
    const Value& v = chunks_[chunk][index & kMask];
    return v.is(Value::Str) ? &v : nullptr;
  }
  const Value& make(uint32_t index, const std::string& text) {
    const size_t chunk = index >> kShift;
    while (chunks_.size() <= chunk) chunks_.push_back(std::make_unique<Value[]>(kChunk));
    Value& v = chunks_[chunk][index & kMask];
    if (!v.is(Value::Str)) v = Value::str(text);
    return v;
  }

 private:
  static constexpr uint32_t kShift = 6;
  static constexpr uint32_t kChunk = uint32_t{1} << kShift;
  static constexpr uint32_t kMask = kChunk - 1;
  std::vector<std::unique_ptr<Value[]>> chunks_;
};

}  // namespace kelvo
