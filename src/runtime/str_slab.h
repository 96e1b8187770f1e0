// Blocks for string objects. Strings are made and dropped at a high rate,
// so their objects, text included, are carved from slabs and recycled
// through per-thread free lists linked through the blocks' first bytes: no
// heap call and no heap header per string. Blocks come in a few sizes, one
// free list each, so short and middling texts fit a block of about their
// own size. The lists are plain data, usable at any point of a thread's
// life. When a thread ends its free blocks move to a shared list that the
// next thread to run short takes over, and frees after that go straight to
// the shared list, so a block may be taken on one thread and given back on
// another. Slabs are never returned: the blocks of a big list that was
// dropped wait for the next strings.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelvo::str_slab {

// The block sizes, smallest first.
constexpr size_t kClasses = 6;
constexpr size_t kBlockSizes[kClasses] = {48, 64, 96, 128, 192, 256};
constexpr size_t kLargestBlock = kBlockSizes[kClasses - 1];

// The smallest class whose blocks hold `bytes`, by sixteenths: every
// block size is a multiple of 16.
struct ClassTable {
  uint8_t of[kLargestBlock / 16 + 1];
  constexpr ClassTable() : of() {
    for (size_t k = 0; k <= kLargestBlock / 16; ++k) {
      uint8_t c = 0;
      while (kBlockSizes[c] < k * 16) ++c;
      of[k] = c;
    }
  }
};
inline constexpr ClassTable kClassOf{};

// `bytes` is at most kLargestBlock.
inline unsigned class_for(size_t bytes) { return kClassOf.of[(bytes + 15) / 16]; }

struct FreeList {
  void* head = nullptr;
};
struct ThreadLists {
  FreeList lists[kClasses];
  bool drain_armed = false;  // this thread's blocks go back when it ends
  bool closed = false;       // the thread is ending
};
extern constinit thread_local ThreadLists free_lists;

void* take_slow(unsigned cls);
void give_slow(unsigned cls, void* block);

inline void* take(unsigned cls) {
  FreeList& fl = free_lists.lists[cls];
  void* p = fl.head;
  if (!p) [[unlikely]]
    return take_slow(cls);
  fl.head = *static_cast<void**>(p);
  return p;
}

inline void give(unsigned cls, void* block) {
  ThreadLists& tl = free_lists;
  // Armed once per thread, and never again after the thread's drain ran.
  if (!tl.drain_armed || tl.closed) [[unlikely]] {
    give_slow(cls, block);
    return;
  }
  FreeList& fl = tl.lists[cls];
  *static_cast<void**>(block) = fl.head;
  fl.head = block;
}

// How many slabs the process has made so far.
size_t slabs_made();

}  // namespace kelvo::str_slab
