// The frame stack: frames that cross into a new chunk, a frame larger than
// any chunk, and storage given back and taken again must stay apart and
// start unbound.
#include "interp/frame_stack.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo {
namespace {

struct Taken {
  FrameStack::Storage s;
  FrameStack::Mark mark;
  uint32_t n;
};

TEST(FrameStack, FramesStayApartAndStartUnbound) {
  FrameStack stack;
  // Sizes that fill chunks unevenly, one larger than a chunk, and empty frames.
  const std::vector<uint32_t> sizes = {0, 3, 1000, 3000, 5, 0, 9000, 4095, 4096, 1, 2};
  for (int round = 0; round < 2; ++round) {
    std::vector<Taken> taken;
    for (uint32_t n : sizes) {
      Taken t{{}, {}, n};
      t.s = stack.push(n, t.mark);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(t.s.slots[i], nullptr) << "round " << round << " size " << n << " slot " << i;
        t.s.slots[i] = &t.s.cells[i];  // bound while the frame is taken
      }
      taken.push_back(t);
    }
    for (const Taken& t : taken)
      for (uint32_t i = 0; i < t.n; ++i) ASSERT_EQ(t.s.slots[i], &t.s.cells[i]);
    for (size_t k = taken.size(); k-- > 0;) {
      Taken& t = taken[k];
      for (uint32_t i = 0; i < t.n; ++i) t.s.slots[i] = nullptr;
      stack.pop(t.mark);
    }
  }
}

}  // namespace
}  // namespace kelvo
