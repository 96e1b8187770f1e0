// A growable array of plain items, one per thread, for the runtime's
// bookkeeping: the containers the cycle collector knows, the payloads a
// drop has queued. It is plain data that is never destroyed, so values
// dropped by other thread-local destructors at the thread's end still find
// it. Its buffer is freed when the thread ends with the list empty, or, when
// items are still in it then, as soon as the last of them leaves.
#pragma once
#include <cstddef>
#include <cstdlib>

namespace kelvo {

namespace thread_list {
// Calls `end(list)` when this thread ends; false when its end has already
// come (a list first used by a thread-local destructor).
bool at_thread_end(void (*end)(void*), void* list);
}  // namespace thread_list

template <class T, size_t kFirstCap>
struct ThreadList {
  T* items = nullptr;
  size_t size = 0;
  size_t cap = 0;
  bool watched = false;  // its thread's end is awaited
  bool ended = false;    // its thread has ended

  void push(T x) {
    if (size == cap) grow();
    items[size++] = x;
  }
  // Takes the last item off.
  T pop() {
    const T x = items[--size];
    if (size == 0 && ended) [[unlikely]]
      release();
    return x;
  }
  // After items left other than through `pop`.
  void settle() {
    if (size == 0 && ended) release();
  }
  void release() {
    std::free(items);
    items = nullptr;
    cap = 0;
  }

 private:
  void grow() {
    if (!watched) {
      watched = true;
      if (!thread_list::at_thread_end(&on_end, this)) ended = true;
    }
    cap = cap ? cap * 2 : kFirstCap;
    items = static_cast<T*>(std::realloc(items, cap * sizeof(T)));
    if (!items) std::abort();
  }
  static void on_end(void* p) {
    auto* l = static_cast<ThreadList*>(p);
    l->ended = true;
    l->settle();
  }
};

}  // namespace kelvo
