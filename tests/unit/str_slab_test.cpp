#include "runtime/str_slab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Takes n blocks, fills each with its own byte and checks that no block
// overlaps another.
std::vector<void*> take_filled(size_t n) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < n; ++i) {
    void* b = str_slab::take();
    std::memset(b, static_cast<int>(i & 0xFF), str_slab::kBlock);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < n; ++i) {
    const auto* p = static_cast<const unsigned char*>(blocks[i]);
    for (size_t j = 0; j < str_slab::kBlock; ++j) EXPECT_EQ(p[j], i & 0xFF) << i;
  }
  return blocks;
}

void give_all(const std::vector<void*>& blocks) {
  for (void* b : blocks) str_slab::give(b);
}

TEST(StrSlab, BlocksAreDistinctAndReused) {
  std::vector<void*> first = take_filled(3000);
  EXPECT_EQ(std::set<void*>(first.begin(), first.end()).size(), first.size());
  give_all(first);
  const size_t slabs = str_slab::slabs_made();
  std::vector<void*> again = take_filled(3000);
  EXPECT_EQ(str_slab::slabs_made(), slabs);  // the freed blocks served
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()),
            std::set<void*>(first.begin(), first.end()));
  give_all(again);
}

TEST(StrSlab, BlocksOfEndedThreadsAreTakenOver) {
  std::thread([] { give_all(take_filled(5000)); }).join();
  // A fresh thread has no blocks of its own: it takes over the ended
  // thread's.
  size_t slabs = str_slab::slabs_made();
  std::vector<void*> taken;
  std::thread([&] { taken = take_filled(3000); }).join();
  EXPECT_EQ(str_slab::slabs_made(), slabs);
  // Given back on a thread that then ends, they serve the next one.
  std::thread([&] { give_all(taken); }).join();
  std::thread([&] { give_all(take_filled(taken.size())); }).join();
  EXPECT_EQ(str_slab::slabs_made(), slabs);
}

}  // namespace
}  // namespace kelvo
