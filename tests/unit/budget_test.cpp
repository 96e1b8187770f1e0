#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "check/checker.h"
#include "interp/interp.h"
#include "resolved.h"

namespace kelvo {
namespace {

using testing::resolved;

// The fault message of running `main` within `budget`, empty when none.
// `checked`: checked first, as a run is, so the paths the checker's
// records choose run too.
std::string fault_of(const std::string& text, Interp::Budget budget, bool checked = false) {
  Program p = testing::loaded(text);
  if (checked) EXPECT_TRUE(check_with(p, {}).empty()) << text;
  Resolver r;
  resolve(p, r);
  Interp in(p);
  in.set_budget(budget);
  auto outcome = in.run_named("main");
  const auto* f = std::get_if<Fault>(&outcome);
  return f ? f->msg : "";
}

// Endless loops and recursion end once their steps are spent, and a
// program that keeps what it builds ends once the heap reaches the budget.
TEST(Budget, RunsEndWithAFault) {
  struct Case {
    const char* text;
    Interp::Budget budget;
    const char* fault;
  };
  const Case cases[] = {
      {"fn main() {\n  for {\n  }\n}\n", {5000, 0}, "step budget exhausted"},
      {"fn f(n int) int {\n  if n == 0 {\n    return 1\n  }\n  return f(n - 1) + f(n - 1)\n}\n"
       "fn main() {\n  print(f(60))\n}\n",
       {5000, 0},
       "step budget exhausted"},
      {"fn main() {\n  for i := range 3 {\n    print(i)\n  }\n}\n", {5000, 0}, ""},
      {"fn main() {\n  m := map[int]str{}\n  i := 0\n  for {\n"
       "    m[i] = \"x\".repeat(60000)\n    i = i + 1\n  }\n}\n",
       {0, uint64_t{256} << 20},
       "memory budget exhausted"},
      {"fn main() {\n  s := \"x\".repeat(300000000)\n  print(len(s))\n}\n",
       {0, uint64_t{256} << 20},
       "repeat result too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text, c.budget), c.fault) << c.text;
}

// A map takes new keys up to its bound and faults past it; keys it already
// holds may still be assigned there.
TEST(Budget, MapsEndAtTheirBound) {
  struct Case {
    const char* text;
    uint64_t map_items;
    const char* fault;
  };
  const Case cases[] = {
      {"fn main() {\n  m := map[int]int{}\n  for i := range 1000 {\n    m[i] = i\n  }\n"
       "  m[0] = 7\n  m[999] = 7\n  print(len(m))\n}\n",
       1000, ""},
      {"fn main() {\n  m := map[int]int{}\n  for i := range 1001 {\n    m[i] = i\n  }\n}\n", 1000,
       "map too large"},
      {"fn main() {\n  m := map[str]map[int]int{\"a\": map[int]int{}}\n  for i := range 1001 {\n"
       "    m[\"a\"][i] = i\n  }\n}\n",
       1000, "map too large"},
      {"fn main() {\n  m := map[int]int{1: 1, 2: 2, 1: 3}\n  print(len(m))\n}\n", 2, ""},
      {"fn main() {\n  m := map[int]int{1: 1, 2: 2, 3: 3}\n  print(len(m))\n}\n", 2,
       "map too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text, {0, 0, c.map_items}), c.fault) << c.text;
}

// Every way of making a string ends at the bound with one fault: growing
// one, reading a file and taking a Python str alike. A string of exactly
// the bound is allowed.
TEST(Budget, StringsEndAtTheirBound) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("kelvo-cap-" + std::to_string(getpid()));
  std::ofstream(file) << std::string(41, 'x');
  const std::string read = "import \"file\"\nfn main() {\n  s, err := file.read(\"" +
                           file.string() + "\")\n  print(len(s), err)\n}\n";
  const std::string py = "import py \"string\"\nfn main() {\n"
                         "  s, err := str(string.ascii_letters)\n  print(len(s), err)\n}\n";
  struct Case {
    std::string text;
    uint64_t str_bytes;
    const char* fault;
  };
  const Case cases[] = {
      {"fn main() {\n  s := \"ab\".repeat(20)\n  t := s + \"x\"\n  print(len(t))\n}\n", 41,
       ""},
      {"fn main() {\n  s := \"ab\".repeat(20)\n  t := s + \"xy\"\n  print(len(t))\n}\n", 41,
       "string too large"},
      {"fn main() {\n  s := \"ab\".repeat(20)\n  s = s + \"xy\"\n  print(len(s))\n}\n", 41,
       "string too large"},
      {"fn main() {\n  s := \"ab\".repeat(20)\n  t := \"\" + s + \"\" + \"x\"\n  print(len(t))\n}\n",
       41, ""},
      {"fn main() {\n  s := \"ab\".repeat(20)\n  t := \"x\" + s + \"y\" + \"\"\n  print(len(t))\n}\n",
       41, "string too large"},
      {read, 41, ""},
      {read, 40, "string too large"},
      {py, 52, ""},
      {py, 51, "string too large"},
  };
  for (const Case& c : cases)
    for (const bool checked : {false, true})
      EXPECT_EQ(fault_of(c.text, {0, 0, kMaxMapItems, c.str_bytes}, checked), c.fault) << c.text;
  fs::remove(file);
}

}  // namespace
}  // namespace kelvo
