#include "base/resident.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Resident pages of the process, from the kernel's own count.
long resident_pages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

int written_global = 1;
const char* const kConstant = "constant text";

// Dropped code pages come back when used, while written data (globals,
// relocated pointers, the heap) keeps its contents; the process holds
// fewer pages right after.
TEST(Resident, DroppingCodePagesKeepsDataAndShrinks) {
  written_global = 42;
  std::vector<std::string> heap(1000, "kept on the heap");
  const long before = resident_pages();
  drop_code_pages();
  const long after = resident_pages();
  EXPECT_EQ(written_global, 42);
  EXPECT_EQ(std::string(kConstant), "constant text");
  EXPECT_EQ(heap[999], "kept on the heap");
  EXPECT_LT(after, before);
}

}  // namespace
}  // namespace kelvo
