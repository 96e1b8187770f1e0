// A growable array for elements that may be moved by copying their bytes
// (no element points into itself): a list's elements, a map's entries,
// index and flags. It grows with realloc, which for a large array remaps
// its pages to a larger range instead of copying every element to a new
// block and faulting in fresh pages for them, as growing a std::vector
// does; and a fresh array of zero bytes comes from calloc, which knows when
// new pages are already zero. Elements are constructed and destroyed as
// usual; only moving them between blocks is done bytewise.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kelvo {

// Whether a T may be moved by copying its bytes and forgetting the old
// ones. True for plain data; types that qualify otherwise say so.
template <class T>
inline constexpr bool kRelocatable = std::is_trivially_copyable_v<T>;
template <class A, class B>
inline constexpr bool kRelocatable<std::pair<A, B>> = kRelocatable<A> && kRelocatable<B>;

template <class T>
class RelocArray {
  static_assert(kRelocatable<T> && std::is_nothrow_destructible_v<T>);

 public:
  RelocArray() = default;
  RelocArray(const RelocArray& o) { append(o.begin(), o.end()); }
  RelocArray(std::initializer_list<T> l) { append(l.begin(), l.end()); }
  RelocArray(RelocArray&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) {
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
  }
  RelocArray& operator=(const RelocArray& o) {
    RelocArray t(o);
    return *this = std::move(t);
  }
  RelocArray& operator=(RelocArray&& o) noexcept {
    swap(o);
    return *this;
  }
  void swap(RelocArray& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(cap_, o.cap_);
  }
  ~RelocArray() {
    clear();
    std::free(p_);
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& back() { return p_[n_ - 1]; }
  const T& back() const { return p_[n_ - 1]; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }

  // The arguments may refer into the array: when it must grow, the new
  // element is made before the array moves.
  template <class... A>
  T& emplace_back(A&&... a) {
    // The count is read once: writing the element could change it, as far
    // as the compiler knows, and would make it read the count again.
    const size_t n = n_;
    if (n == cap_) [[unlikely]]
      return grow_and_add(T(std::forward<A>(a)...));
    T* e = new (p_ + n) T(std::forward<A>(a)...);
    n_ = n + 1;
    return *e;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  // Copies [first, last) after the last element; the range must not lie
  // in this array.
  void append(const T* first, const T* last) {
    const auto k = static_cast<size_t>(last - first);
    if (n_ + k > cap_) grow(std::max(n_ + k, cap_ * 2));
    std::uninitialized_copy(first, last, p_ + n_);
    n_ += k;
  }
  // Puts `v` before `pos`, moving the later elements up bytewise.
  T* insert(const T* pos, T v) {
    const auto at = static_cast<size_t>(pos - p_);
    if (n_ == cap_) grow(cap_ ? cap_ * 2 : 1);
    std::memmove(static_cast<void*>(p_ + at + 1), p_ + at, (n_ - at) * sizeof(T));
    new (p_ + at) T(std::move(v));
    ++n_;
    return p_ + at;
  }
  void pop_back() { p_[--n_].~T(); }
  // Only ever shrinks; the dropped elements go first to last, and the
  // array no longer holds them while they do.
  void resize(size_t n) {
    if (n >= n_) return;
    const size_t old = n_;
    n_ = n;
    std::destroy(p_ + n, p_ + old);
  }
  void clear() { resize(0); }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // Replaces the contents with `n` elements whose bytes are all zero.
  void assign_zeroed(size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::free(p_);
    p_ = nullptr;
    n_ = cap_ = 0;
    p_ = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!p_ && n) throw std::bad_alloc();
    n_ = cap_ = n;
  }

 private:
  T& grow_and_add(T v) {
    grow(cap_ ? cap_ * 2 : 1);
    T* e = new (p_ + n_) T(std::move(v));
    ++n_;
    return *e;
  }
  void grow(size_t cap) {
    if (cap > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = std::realloc(static_cast<void*>(p_), cap * sizeof(T));
    if (!p) throw std::bad_alloc();
    p_ = static_cast<T*>(p);
    cap_ = cap;
  }

  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

}  // namespace kelvo
