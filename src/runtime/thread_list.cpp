#include "runtime/thread_list.h"

namespace kelvo::thread_list {

namespace {

constinit thread_local bool thread_ended = false;

// The lists of this thread awaiting its end; the runtime keeps only a few.
struct Ends {
  static constexpr int kMax = 8;
  void (*fns[kMax])(void*) = {};
  void* lists[kMax] = {};
  int n = 0;
  ~Ends() {
    thread_ended = true;
    for (int i = 0; i < n; ++i) fns[i](lists[i]);
  }
};
thread_local Ends ends;

}  // namespace

bool at_thread_end(void (*end)(void*), void* list) {
  if (thread_ended) return false;
  Ends& e = ends;
  if (e.n == Ends::kMax) std::abort();
  e.fns[e.n] = end;
  e.lists[e.n] = list;
  ++e.n;
  return true;
}

}  // namespace kelvo::thread_list
