// Evaluated call arguments; the first few live inline, so most calls
// allocate nothing for them.
#pragma once
#include <cstddef>
#include <new>

#include "runtime/value.h"

namespace kelvo {

// Builds and destroys Value objects by hand in raw storage, where only the first n_ slots hold
// live objects. data_ points at the object's own buffer until a fifth push moves everything to the
// heap, which is why copying is disabled and why a push can invalidate pointers and references to
// elements.
class Args {
 public:
  Args() = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (size_t i = 0; i < n_; ++i) data_[i].~Value();
    // Only heap storage is freed; the inline buffer is part of the object.
    if (data_ != inline_ptr()) ::operator delete(data_);
  }
  void push(Value v) {
    if (n_ == cap_) grow();
    new (data_ + n_) Value(std::move(v));
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Value* data() { return data_; }
  const Value* data() const { return data_; }
  Value& operator[](size_t i) { return data_[i]; }
  const Value& operator[](size_t i) const { return data_[i]; }
  Value* begin() { return data_; }
  Value* end() { return data_ + n_; }

 private:
  static constexpr size_t kInline = 4;
  Value* inline_ptr() { return reinterpret_cast<Value*>(buf_); }
  // Doubles the room, from 4 to 8 at first.
  void grow() {
    const size_t cap = cap_ * 2;
    auto* p = static_cast<Value*>(::operator new(cap * sizeof(Value)));
    for (size_t i = 0; i < n_; ++i) {
      new (p + i) Value(std::move(data_[i]));
      data_[i].~Value();
    }
    if (data_ != inline_ptr()) ::operator delete(data_);
    data_ = p;
    cap_ = cap;
  }

  alignas(Value) unsigned char buf_[kInline * sizeof(Value)];
  Value* data_ = inline_ptr();
  size_t n_ = 0;
  size_t cap_ = kInline;
};

}  // namespace kelvo
