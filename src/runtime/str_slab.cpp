#include "runtime/str_slab.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvo::str_slab {

constinit thread_local ThreadLists free_lists;

namespace {

// Every slab is this big, whatever the size of its blocks.
constexpr size_t kSlabBytes = 48 * 1024;

// Free blocks left by threads that ended are kept as the chains those
// threads held, so handing a chain over never walks it.
struct Shared {
  std::mutex mu;
  std::vector<void*> chains[kClasses];  // each the head of a null-terminated chain
  std::vector<void*> slabs;             // every slab, kept reachable
};
Shared& shared() {
  static Shared* s = new Shared;  // outlives every thread's strings
  return *s;
}

void*& next_of(void* block) { return *static_cast<void**>(block); }

void push_orphan(unsigned cls, void* block) {
  Shared& sh = shared();
  std::lock_guard<std::mutex> lock(sh.mu);
  std::vector<void*>& chains = sh.chains[cls];
  if (chains.empty()) {
    next_of(block) = nullptr;
    chains.push_back(block);
  } else {
    next_of(block) = chains.back();
    chains.back() = block;
  }
}

struct Drain {
  ~Drain() {
    free_lists.closed = true;
    Shared& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    for (unsigned c = 0; c < kClasses; ++c)
      if (void* head = std::exchange(free_lists.lists[c].head, nullptr))
        sh.chains[c].push_back(head);
  }
};

void arm_drain() {
  // Constructing the drain registers its destructor for this thread.
  thread_local Drain drain;
  (void)drain;
  free_lists.drain_armed = true;
}

// Fills this thread's empty free list of one class: with the orphaned
// blocks if there are any, else with a new slab.
void refill(unsigned cls) {
  ThreadLists& tl = free_lists;
  if (!tl.drain_armed) arm_drain();
  FreeList& fl = tl.lists[cls];
  Shared& sh = shared();
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    if (!sh.chains[cls].empty()) {
      fl.head = sh.chains[cls].back();
      sh.chains[cls].pop_back();
      return;
    }
  }
  char* slab = static_cast<char*>(::operator new(kSlabBytes));
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.slabs.push_back(slab);
  }
  const size_t block = kBlockSizes[cls];
  for (size_t i = kSlabBytes / block; i-- > 0;) {
    void* b = slab + i * block;
    next_of(b) = fl.head;
    fl.head = b;
  }
}

}  // namespace

// The slow paths stay out of line so the common ones are a few loads.
[[gnu::noinline]] void* take_slow(unsigned cls) {
  if (free_lists.closed) {
    // This thread is ending; its blocks went to the shared list.
    Shared& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    std::vector<void*>& chains = sh.chains[cls];
    if (!chains.empty()) {
      void* p = chains.back();
      if (next_of(p))
        chains.back() = next_of(p);
      else
        chains.pop_back();
      return p;
    }
    // A stand-alone block; once given back it joins the shared list.
    return ::operator new(kBlockSizes[cls]);
  }
  refill(cls);
  FreeList& fl = free_lists.lists[cls];
  void* p = fl.head;
  fl.head = next_of(p);
  return p;
}

[[gnu::noinline]] void give_slow(unsigned cls, void* block) {
  if (free_lists.closed) {
    push_orphan(cls, block);
    return;
  }
  arm_drain();
  FreeList& fl = free_lists.lists[cls];
  next_of(block) = fl.head;
  fl.head = block;
}

size_t slabs_made() {
  Shared& sh = shared();
  std::lock_guard<std::mutex> lock(sh.mu);
  return sh.slabs.size();
}

}  // namespace kelvo::str_slab
