#include "runtime/str_slab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Takes n blocks of one class, fills each with its own byte and checks
// that no block overlaps another.
std::vector<void*> take_filled(unsigned cls, size_t n) {
  const size_t size = str_slab::kBlockSizes[cls];
  std::vector<void*> blocks;
  for (size_t i = 0; i < n; ++i) {
    void* b = str_slab::take(cls);
    std::memset(b, static_cast<int>(i & 0xFF), size);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < n; ++i) {
    const auto* p = static_cast<const unsigned char*>(blocks[i]);
    for (size_t j = 0; j < size; ++j) EXPECT_EQ(p[j], i & 0xFF) << i;
  }
  return blocks;
}

void give_all(unsigned cls, const std::vector<void*>& blocks) {
  for (void* b : blocks) str_slab::give(cls, b);
}

TEST(StrSlab, ClassesHoldWhatTheyAreChosenFor) {
  for (size_t bytes = 1; bytes <= str_slab::kLargestBlock; ++bytes) {
    const unsigned c = str_slab::class_for(bytes);
    EXPECT_GE(str_slab::kBlockSizes[c], bytes) << bytes;
    if (c > 0) EXPECT_LT(str_slab::kBlockSizes[c - 1], bytes) << bytes;
  }
}

TEST(StrSlab, BlocksAreDistinctAndReused) {
  for (unsigned cls = 0; cls < str_slab::kClasses; ++cls) {
    std::vector<void*> first = take_filled(cls, 3000);
    EXPECT_EQ(std::set<void*>(first.begin(), first.end()).size(), first.size());
    give_all(cls, first);
    const size_t slabs = str_slab::slabs_made();
    std::vector<void*> again = take_filled(cls, 3000);
    EXPECT_EQ(str_slab::slabs_made(), slabs);  // the freed blocks served
    EXPECT_EQ(std::set<void*>(again.begin(), again.end()),
              std::set<void*>(first.begin(), first.end()));
    give_all(cls, again);
  }
}

TEST(StrSlab, BlocksOfEndedThreadsAreTakenOver) {
  for (unsigned cls : {0u, static_cast<unsigned>(str_slab::kClasses - 1)}) {
    std::thread([&] { give_all(cls, take_filled(cls, 5000)); }).join();
    // A fresh thread has no blocks of its own: it takes over the ended
    // thread's.
    size_t slabs = str_slab::slabs_made();
    std::vector<void*> taken;
    std::thread([&] { taken = take_filled(cls, 3000); }).join();
    EXPECT_EQ(str_slab::slabs_made(), slabs);
    // Given back on a thread that then ends, they serve the next one.
    std::thread([&] { give_all(cls, taken); }).join();
    std::thread([&] { give_all(cls, take_filled(cls, taken.size())); }).join();
    EXPECT_EQ(str_slab::slabs_made(), slabs);
  }
}

}  // namespace
}  // namespace kelvo
