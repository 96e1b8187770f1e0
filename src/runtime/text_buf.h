// A text being built, for one that may grow large (the rendering of a big
// value): it grows with realloc, which for a large block remaps its pages
// to a larger range instead of copying the text to a new block and faulting
// in fresh pages for it, as growing a std::string does, so the text is
// written once and peak memory stays near its size, not twice it. Short
// texts stay in the object itself and cost no heap call.
//
// The heap block may keep `front` bytes before the text, so a string
// object's header can be put there and the finished block adopted as it is
// (`take_block`).
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace kelvo {

class TextBuf {
 public:
  explicit TextBuf(size_t front = 0) : front_(front) {}
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;
  ~TextBuf() { std::free(block_); }

  const char* data() const { return text_; }
  size_t size() const { return n_; }
  std::string_view view() const { return {text_, n_}; }

  TextBuf& operator+=(char c) {
    if (n_ == cap_) grow(n_ + 1);
    text_[n_++] = c;
    return *this;
  }
  TextBuf& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  void append(const char* p, size_t len) {
    if (len > cap_ - n_) grow(n_ + len);
    std::memcpy(text_ + n_, p, len);
    n_ += len;
  }
  void append(const char* from, const char* to) { append(from, static_cast<size_t>(to - from)); }
  void append(size_t count, char c) {
    if (count > cap_ - n_) grow(n_ + count);
    std::memset(text_ + n_, c, count);
    n_ += count;
  }

  // The heap block, `front` bytes and then the text, the caller's from now
  // on (to free); null while the text is still held inline (short: the
  // caller copies it). Leaves the buffer empty. The block keeps its room to
  // grow, at most the text's size again, as a std::string's would: of a
  // large block that part was never written, so it holds no memory.
  char* take_block() {
    if (!block_) return nullptr;
    char* b = block_;
    block_ = nullptr;
    text_ = local_;
    n_ = 0;
    cap_ = sizeof local_;
    return b;
  }

 private:
  // Out of line: every append inlines its check, and growing is rare.
  [[gnu::noinline]] void grow(size_t need) {
    size_t cap = cap_ * 2;
    if (cap < need) cap = need;
    if (cap > static_cast<size_t>(-1) / 2 - front_) throw std::bad_alloc();
    void* p = std::realloc(block_, front_ + cap);
    if (!p) throw std::bad_alloc();
    if (!block_) std::memcpy(static_cast<char*>(p) + front_, local_, n_);
    block_ = static_cast<char*>(p);
    text_ = block_ + front_;
    cap_ = cap;
  }

  size_t front_;
  char* block_ = nullptr;
  char local_[200];
  char* text_ = local_;
  size_t n_ = 0;
  size_t cap_ = sizeof local_;
};

}  // namespace kelvo
