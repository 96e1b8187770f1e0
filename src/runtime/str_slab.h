// Blocks for string objects. Strings are made and dropped at a high rate,
// so their objects are carved from slabs and recycled through a per-thread
// free list linked through the blocks' first bytes: no heap call and no
// heap header per string. The list is plain data, usable at any point of a
// thread's life. When a thread ends its free blocks move to a shared list
// that the next thread to run short takes over, and frees after that go
// straight to the shared list, so a block may be taken on one thread and
// given back on another. Slabs are never returned: the blocks of a big
// list that was dropped wait for the next strings.
#pragma once
#include <cstddef>

namespace kelvo::str_slab {

constexpr size_t kBlock = 48;  // the size of every block

struct FreeList {
  void* head = nullptr;
  bool drain_armed = false;  // this thread's blocks go back when it ends
  bool closed = false;       // the thread is ending
};
extern constinit thread_local FreeList free_list;

void* take_slow();
void give_slow(void* block);

inline void* take() {
  FreeList& fl = free_list;
  void* p = fl.head;
  if (!p) [[unlikely]]
    return take_slow();
  fl.head = *static_cast<void**>(p);
  return p;
}

inline void give(void* block) {
  FreeList& fl = free_list;
  // Armed once per thread, and never again after the thread's drain ran.
  if (!fl.drain_armed || fl.closed) [[unlikely]] {
    give_slow(block);
    return;
  }
  *static_cast<void**>(block) = fl.head;
  fl.head = block;
}

// How many slabs the process has made so far.
size_t slabs_made();

}  // namespace kelvo::str_slab
