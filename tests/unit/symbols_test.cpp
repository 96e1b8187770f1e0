#include "base/symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Texts are kept in chunks of growing size: symbols on both sides of many
// chunk boundaries read back their own text, interned from several threads
// at once while others read, and interning again gives the same symbol.
TEST(Symbols, TextsReadBackAcrossChunksAndThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<Sym>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &got] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread interns the same texts, in different orders.
        const int k = t % 2 ? i : kEach - 1 - i;
        const std::string text = "sym_test_" + std::to_string(k);
        const Sym s = intern(text);
        EXPECT_EQ(sym_text(s), text);
        got[t].push_back(s);
      }
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < kEach; ++i) {
    const std::string text = "sym_test_" + std::to_string(i);
    const Sym s = intern(text);
    EXPECT_NE(s, kNoSym);
    EXPECT_EQ(sym_text(s), text);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t][t % 2 ? i : kEach - 1 - i], s);
  }
  EXPECT_EQ(sym_text(kNoSym), "");
}

}  // namespace
}  // namespace kelvo
