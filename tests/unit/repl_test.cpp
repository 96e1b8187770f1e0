/*
 * Checks two helpers of the interactive prompt: the count of brackets left open in typed text, and
 * the choice of history file from the environment. The second test changes variables of the whole
 * process, so it puts them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/repl_terminal.h"

namespace kelvo::repl {
namespace {

// The count is openers minus closers and may go below zero: `[[1, 2],` leaves one open and `[3`
// makes it 2, while a lone `}` gives -1.
TEST(Repl, OpenBracketsSkipStringsAndComments) {
  const struct {
    const char* text;
    int open;
  } cases[] = {
      {"fn f(a int) int {", 1},
      {"fn f(a int) int { return a }", 0},
      {"xs := [[1, 2],\n[3", 2},
      {R"x(print("{(["))x", 0},
      {R"x(s := "\"{" + f())x", 0},
      {"m := map[str]int{ // }", 1},
      {"}", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(open_brackets(c.text), c.open) << c.text;
}

TEST(Repl, HistoryPathFollowsXdgStateHome) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Copied because setenv and unsetenv may invalidate the pointers getenv returned; later these
  // pointers only tell whether each variable was set.
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  setenv("HOME", "/h", 1);
  setenv("XDG_STATE_HOME", "/s", 1);
  EXPECT_EQ(history_path(), "/s/kelvo/history");
  setenv("XDG_STATE_HOME", "relative", 1);  // only absolute paths count
  EXPECT_EQ(history_path(), "/h/.local/state/kelvo/history");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(history_path(), "/h/.local/state/kelvo/history");
  unsetenv("HOME");
  EXPECT_EQ(history_path(), std::nullopt);
  if (xdg) setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1);
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kelvo::repl
