/*
 * Checks how a query, either a reported message or a piece of one, picks entries from a Markdown
 * index of messages. Both tests search the small index below: one compares only the headings
 * picked and their order, the other the full text of an entry.
 */
#include "driver/explain.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

constexpr std::string_view kIndex =
    "# Index\n\n## Section\n\n"
    "### `undefined: {}`\n\nA name nobody defines.\n\n```kelvo\nprint(x)\n```\n\n"
    "### `expected {}, got {}`\n\nA value of the wrong type.\n\n"
    "### `expected expression`\n\nA value was needed.\n\n"
    "## Another section\n\nNot an entry.\n";

// The headings of the entries `explain` picks, in order.
std::vector<std::string> picked(std::string_view query) {
  // The heading is the entry's first line, so the cut at the first line break leaves the
  // explanation out of the comparison.
  std::vector<std::string> out;
  for (const std::string& entry : explain(kIndex, query))
    out.push_back(entry.substr(0, entry.find('\n')));
  return out;
}

TEST(Explain, MatchesWholeMessagesLinesAndFragments) {
  struct Case {
    std::string_view query;
    std::vector<std::string> want;
  };
  // An optional "error:" and position in front of the message are ignored, and `{}` stands for
  // varying text such as `total`. Explanations are not searched, so "a name nobody" finds nothing,
  // and neither does an empty query.
  const Case cases[] = {
      {"undefined: total", {"### `undefined: {}`"}},
      {"error: main.kel:3:5: undefined: total", {"### `undefined: {}`"}},
      {"3:5: undefined: total", {"### `undefined: {}`"}},
      {"  expected int, got float\n", {"### `expected {}, got {}`"}},
      // The exact message beats the template it also fits.
      {"expected expression", {"### `expected expression`"}},
      // A fragment of fixed text shows every entry that holds it.
      {"expected", {"### `expected {}, got {}`", "### `expected expression`"}},
      {"a name nobody", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(picked(c.query), c.want) << c.query;
}

TEST(Explain, IndentsCodeAndStopsAtTheNextHeading) {
  // The fence lines go and the code between them is indented by four spaces. The second entry is
  // the last of its section, so it has to end before a `##` heading rather than a `###` one.
  const auto found = explain(kIndex, "undefined: x");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "### `undefined: {}`\n\nA name nobody defines.\n\n    print(x)\n");
  EXPECT_EQ(explain(kIndex, "expected expression")[0],
            "### `expected expression`\n\nA value was needed.\n");
}

}  // namespace
}  // namespace kelvo
