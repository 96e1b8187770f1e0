#include "driver/test_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kelvo {
namespace {

// Patterns written for the ECMAScript syntax the filter took before select
// the same tests: classes, anchors, word boundaries, groups, repetition.
TEST(TestFilter, SelectsAsTheEcmaScriptPatternsDid) {
  const struct {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      {"Pass", "TestPassing", true},
      {"^TestPass$", "TestPassing", false},
      {"^Test(Pass|Skip)$", "TestSkip", true},
      {"\\d{2,}", "TestCase12", true},
      {"\\d{2,}", "TestCase1", false},
      {"[[:upper:]]\\w*Error\\b", "TestParseError", true},
      {"\\bError", "TestParseError", false},
      {"(?:Parse|Lex)", "TestLexer", true},
      {"Test.*?Big", "TestVeryBig", true},
      {"[^a-z]$", "TestV2", true},
      {"\\.", "Test", false},
      {"caf\xc3\xa9", "Testcaf\xc3\xa9", true},
      {"^Test.$", "Test\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto filter = TestFilter::compile(c.pattern);
    ASSERT_TRUE(std::holds_alternative<TestFilter>(filter)) << c.pattern;
    EXPECT_EQ(std::get<TestFilter>(filter).selects(c.name), c.selected)
        << c.pattern << " " << c.name;
  }
}

// What needs a backtracking engine is refused with a reason, as a malformed
// pattern is.
TEST(TestFilter, RefusesWhatOnlyBacktrackingCanMatch) {
  for (const char* pattern : {"(a)\\1", "a(?=b)", "a(?!b)", "(?<=a)b", "(", "a{2,1}", "[z-a]"}) {
    auto filter = TestFilter::compile(pattern);
    ASSERT_TRUE(std::holds_alternative<std::string>(filter)) << pattern;
    EXPECT_FALSE(std::get<std::string>(filter).empty()) << pattern;
  }
}

}  // namespace
}  // namespace kelvo
