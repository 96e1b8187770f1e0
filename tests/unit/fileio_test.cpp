/*
 * Checks that reading line by line drops the line end, LF or CRLF, and hands out an overlong line
 * in pieces.
 */
#include "base/fileio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {
namespace {

// Every read of `text` in turn, with the line each gave, until the end.
std::vector<std::pair<LineRead, std::string>> lines_of(std::string text, size_t limit) {
  // The stream reads from the string's own buffer, so `text` has to live until fclose.
  std::FILE* f = ::fmemopen(text.data(), text.size(), "r");
  std::vector<std::pair<LineRead, std::string>> got;
  std::string line;
  // The cap of ten reads turns a reader that never reports End into a failed comparison instead of
  // a hang.
  for (LineRead r; (r = read_line(f, line, limit)) != LineRead::End && got.size() < 10;)
    got.emplace_back(r, line);
  std::fclose(f);
  return got;
}

TEST(FileIo, LinesStopAtTheirLimit) {
  using R = LineRead;
  struct Case {
    const char* text;
    size_t limit;
    std::vector<std::pair<LineRead, std::string>> want;
  };
  // The line end does not count toward the limit, so "abc\n" fits in 3. "abcdef" gives "abc" as
  // TooLong, and the next read goes on with "def".
  const Case cases[] = {
      {"ab\ncd\r\n\nlast",
       10,
       {{R::Line, "ab"}, {R::Line, "cd"}, {R::Line, ""}, {R::Line, "last"}}},
      {"abc\n", 3, {{R::Line, "abc"}}},
      {"abcdef\nx", 3, {{R::TooLong, "abc"}, {R::Line, "def"}, {R::Line, "x"}}},
      {"", 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.text, c.limit), c.want) << c.text;
}

}  // namespace
}  // namespace kelvo
