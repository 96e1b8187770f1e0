/*
 * Checks what a new project is made from: names quoted as TOML strings, the ordered list of files
 * and directories to create, and the embedded primer text. Nothing is written to disk here; the
 * tests only look at returned values.
 */
#include "project/scaffold.h"

#include <gtest/gtest.h>

#include "project/primer/primer.h"

namespace kelvo {
namespace {

// The explicit length 13 keeps the text after the NUL, where a plain C string would end. Valid
// UTF-8 passes through unchanged, but the stray byte 0xFF becomes U+FFFD.
TEST(Scaffold, TomlBasicString) {
  const std::pair<std::string, std::string> table[] = {
      {"app", R"("app")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"t\tn\nr\rb\bf\f", R"("t\tn\nr\rb\bf\f")"},
      {std::string("nul\0esc\x1b del\x7f", 13), R"("nul\u0000esc\u001B del\u007F")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(toml_basic_string(in), want) << in;
}

TEST(Scaffold, StepsInOrder) {
  auto paths = [](bool hook) {
    std::vector<std::string> out;
    // A step without text stands for a directory, shown here with a trailing slash.
    for (const ScaffoldStep& s : scaffold_steps("app", hook))
      out.push_back(s.text ? s.path : s.path + "/");
    return out;
  };
  const std::vector<std::string> base = {"src/",       "kelvo.toml", "src/main.kel",
                                         ".gitignore", "AGENTS.md",  "CLAUDE.md"};
  EXPECT_EQ(paths(false), base);
  std::vector<std::string> hook = base;
  // The hook's steps come after the base ones, its directory ahead of the script placed in it.
  hook.insert(hook.end(),
              {".claude/hooks/", ".claude/settings.json", ".claude/hooks/kelvo-check.kel"});
  EXPECT_EQ(paths(true), hook);
}

TEST(Scaffold, PrimerIsEmbeddedWhole) {
  const std::string_view primer = agents_primer();
  EXPECT_EQ(primer.substr(0, 31), "# Writing kelvo (agent primer)\n");
  EXPECT_EQ(primer.back(), '\n');
  // A terminator counted into the embedded text's length would show up here.
  EXPECT_EQ(primer.find('\0'), std::string_view::npos);
}

}  // namespace
}  // namespace kelvo
