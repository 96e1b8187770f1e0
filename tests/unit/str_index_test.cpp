// Indexing and slicing text by code point, run by the interpreter over
// random text of every width of code point, against a plain list of its
// code points; and the faults of bad positions, exactly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "interp/interp.h"
#include "mixed_text.h"
#include "resolved.h"

namespace kelvo {
namespace {

// Output, then the fault, of running `main`.
std::string run(const std::string& text) {
  Program p = testing::resolved(text);
  Interp in(p);
  const auto outcome = in.run_named("main");
  std::string out = in.out.take();
  if (const auto* f = std::get_if<Fault>(&outcome)) out += "fault: " + f->msg;
  return out;
}

// `text` with each `{name}` replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), value);
  }
  return text;
}

std::string int_list(const std::vector<size_t>& xs) {
  std::string s = "[";
  for (size_t x : xs) s += (s.size() > 1 ? ", " : "") + std::to_string(x);
  return s + "]";
}

// Positions in the orders programs use: a walk forward and back, jumps
// anywhere, the ends.
std::vector<size_t> positions(std::mt19937& rng, size_t n) {
  std::vector<size_t> at;
  for (size_t i = 0; i < n; ++i) at.push_back(i);
  for (size_t i = n; i-- > 0;) at.push_back(i);
  for (size_t i = 0; i < n; ++i) at.push_back(rng() % n);
  return at;
}

// A character past Latin-1, which has no shared string.
const std::string kWide = "\xE4\xB8\xAD";

TEST(StrIndex, MatchesTheCodePointsOfRandomText) {
  std::mt19937 rng(7);
  for (size_t n : {1, 5, 64, 65, 300}) {
    std::vector<std::string> cps;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      using testing::kAsciiCodePoints, testing::kMixedCodePoints;
      cps.push_back(kMixedCodePoints[rng() % 2 ? rng() % kAsciiCodePoints
                                               : rng() % std::size(kMixedCodePoints)]);
      text += cps.back();
    }
    const std::vector<size_t> at = positions(rng, n);
    std::vector<size_t> from, to;
    for (size_t i = 0; i < 2 * n; ++i) {
      from.push_back(i < n ? i : rng() % (n + 1));
      to.push_back(std::min(n, from.back() + rng() % (i % 5 == 0 ? n + 1 : 4)));
    }
    // Read in place (`s[i]`), built (`s[xs[k]]`), compared (in conditions
    // with no string built), ranged over, split into characters, and the
    // text grown in place, its offsets read between the steps.
    const std::string program = filled(
        R"(fn main() {
  s := "{text}"
  at := {at}
  from := {from}
  to := {to}
  for _, i := range at {
    print(s[i])
  }
  for k := range len(at) {
    c := s[at[k]]
    print(c, c == s[at[k]])
  }
  for k := range len(from) {
    print(s[from[k]:to[k]])
  }
  same := 0
  other := 0
  wide := 0
  for k := range len(at) - 1 {
    i := at[k]
    if s[i] == s[at[k + 1]] {
      same = same + 1
    }
    if s[i] != "{wide}" {
      other = other + 1
    }
    if "{wide}" == s[i] {
      wide = wide + 1
    }
  }
  print(same, other, wide)
  for k, c := range s {
    print(k, c)
  }
  print(s.split("").join("|"))
  g := ""
  for k := range len(s) {
    g = g + s[k]
    print(g[k], g[k / 2], g[0:k + 1] == s[0:k + 1])
  }
}
)",
        {{"text", text},
         {"at", int_list(at)},
         {"from", int_list(from)},
         {"to", int_list(to)},
         {"wide", kWide}});
    std::string want;
    for (size_t i : at) want += cps[i] + "\n";
    for (size_t i : at) want += cps[i] + " true\n";
    for (size_t k = 0; k < from.size(); ++k) {
      for (size_t i = from[k]; i < to[k]; ++i) want += cps[i];
      want += "\n";
    }
    size_t same = 0, other = 0, wide = 0;
    for (size_t k = 0; k + 1 < at.size(); ++k) {
      same += cps[at[k]] == cps[at[k + 1]];
      other += cps[at[k]] != kWide;
      wide += cps[at[k]] == kWide;
    }
    want += std::to_string(same) + " " + std::to_string(other) + " " + std::to_string(wide) + "\n";
    for (size_t k = 0; k < n; ++k) want += std::to_string(k) + " " + cps[k] + "\n";
    for (const std::string& c : cps) want += "|" + c;
    want += "|\n";
    for (size_t k = 0; k < n; ++k) want += cps[k] + " " + cps[k / 2] + " true\n";
    ASSERT_EQ(run(program), want) << text;
  }
}

TEST(StrIndex, BadPositionsFaultWithTheirNumbers) {
  struct Case {
    const char* stmt;
    const char* fault;
  };
  // Five code points of four widths, so the positions differ from bytes.
  const Case cases[] = {
      {"print(s[-1])", "index out of bounds: -1 of 5"},
      {"print(s[5])", "index out of bounds: 5 of 5"},
      {"print(s[i + 5])", "index out of bounds: 5 of 5"},
      {"print(s[16])", "index out of bounds: 16 of 5"},
      {"if s[i + 5] == \"z\" {\n  }", "index out of bounds: 5 of 5"},
      {"if \"z\" != s[i - 1] {\n  }", "index out of bounds: -1 of 5"},
      {"print(s[-1:2])", "slice out of bounds: -1:2 of 5"},
      {"print(s[3:2])", "slice out of bounds: 3:2 of 5"},
      {"print(s[0:6])", "slice out of bounds: 0:6 of 5"},
      {"print(s[5:5] + \"|\" + s[4:5])", nullptr},
  };
  for (const Case& c : cases) {
    const std::string out =
        run(std::string(
                "fn main() {\n  s := \"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z\"\n  i := 0\n  ") +
            c.stmt + "\n}\n");
    EXPECT_EQ(out, c.fault ? std::string("fault: ") + c.fault : "|z\n") << c.stmt;
  }
}

}  // namespace
}  // namespace kelvo
