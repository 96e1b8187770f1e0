#include "runtime/str_slab.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvo::str_slab {

constinit thread_local FreeList free_list;

namespace {

constexpr size_t kSlabBlocks = 1024;

// Free blocks left by threads that ended are kept as the chains those
// threads held, so handing a chain over never walks it.
struct Shared {
  std::mutex mu;
  std::vector<void*> chains;  // each the head of a null-terminated chain
  std::vector<void*> slabs;   // every slab, kept reachable
};
Shared& shared() {
  static Shared* s = new Shared;  // outlives every thread's strings
  return *s;
}

void*& next_of(void* block) { return *static_cast<void**>(block); }

void push_orphan(void* block) {
  Shared& sh = shared();
  std::lock_guard<std::mutex> lock(sh.mu);
  if (sh.chains.empty()) {
    next_of(block) = nullptr;
    sh.chains.push_back(block);
  } else {
    next_of(block) = sh.chains.back();
    sh.chains.back() = block;
  }
}

struct Drain {
  ~Drain() {
    free_list.closed = true;
    void* head = std::exchange(free_list.head, nullptr);
    if (!head) return;
    Shared& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.chains.push_back(head);
  }
};

void arm_drain() {
  // Constructing the drain registers its destructor for this thread.
  thread_local Drain drain;
  (void)drain;
  free_list.drain_armed = true;
}

// Fills this thread's empty free list: with the orphaned blocks if there
// are any, else with a new slab.
void refill() {
  FreeList& fl = free_list;
  if (!fl.drain_armed) arm_drain();
  Shared& sh = shared();
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    if (!sh.chains.empty()) {
      fl.head = sh.chains.back();
      sh.chains.pop_back();
      return;
    }
  }
  char* slab = static_cast<char*>(::operator new(kSlabBlocks* kBlock));
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.slabs.push_back(slab);
  }
  for (size_t i = kSlabBlocks; i-- > 0;) {
    void* block = slab + i * kBlock;
    next_of(block) = fl.head;
    fl.head = block;
  }
}

}  // namespace

// The slow paths stay out of line so the common ones are a few loads.
[[gnu::noinline]] void* take_slow() {
  if (free_list.closed) {
    // This thread is ending; its blocks went to the shared list.
    Shared& sh = shared();
    std::lock_guard<std::mutex> lock(sh.mu);
    if (!sh.chains.empty()) {
      void* p = sh.chains.back();
      if (next_of(p))
        sh.chains.back() = next_of(p);
      else
        sh.chains.pop_back();
      return p;
    }
    // A stand-alone block; once given back it joins the shared list.
    return ::operator new(kBlock);
  }
  refill();
  void* p = free_list.head;
  free_list.head = next_of(p);
  return p;
}

[[gnu::noinline]] void give_slow(void* block) {
  if (free_list.closed) {
    push_orphan(block);
    return;
  }
  arm_drain();
  next_of(block) = free_list.head;
  free_list.head = block;
}

size_t slabs_made() {
  Shared& sh = shared();
  std::lock_guard<std::mutex> lock(sh.mu);
  return sh.slabs.size();
}

}  // namespace kelvo::str_slab
