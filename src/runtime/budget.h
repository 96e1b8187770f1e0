// The memory a run may use, and the sizes single values may reach.
//
// A string is at most `kMaxStrBytes` long, a list holds at most
// `kMaxListItems` items and a map at most `kMaxMapItems` entries: past them
// a clear fault instead of the process being killed for want of memory. A thread may also be given a budget of
// heap bytes (a fuzz run, for one): then building a large value checks the
// heap in use against it first, and the interpreter checks it at regular
// steps for everything smaller. The heap in use is the process's, so a
// budget fits one run at a time.
#pragma once
#include <cstdint>

namespace kelvo {

constexpr uint64_t kMaxStrBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxListItems = uint64_t{1} << 26;
constexpr uint64_t kMaxMapItems = uint64_t{1} << 26;
constexpr uint64_t kItemBytes = 16;  // one list item: a value

namespace memory {

// This thread's budget in bytes; 0 for none.
void set_budget(uint64_t bytes);
uint64_t budget();

// The longest string this thread may build: `kMaxStrBytes` unless lowered
// (a test lowers it to reach the bound quickly).
extern constinit thread_local uint64_t str_cap;

// Whether `bytes` more may be taken within the budget.
bool allows(uint64_t bytes);
// Whether the heap in use is within the budget.
bool within();

}  // namespace memory

// Whether a string of `bytes`, or a list of `items`, may be built.
inline bool str_fits(uint64_t bytes) { return bytes <= memory::str_cap && memory::allows(bytes); }
inline bool list_fits(uint64_t items) {
  return items <= kMaxListItems && memory::allows(items * kItemBytes);
}

}  // namespace kelvo
