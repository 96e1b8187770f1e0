// The record a check fills for an editor: what it holds, and that asking
// for it changes nothing the check reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "check/check.h"
#include "check/record.h"
#include "load/loader.h"
#include "syntax/parser.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Comparing rendered text covers the position and message of each diagnostic as well as their
// order, and a mismatch prints readably.
std::vector<std::string> texts(const std::vector<Diag>& diags) {
  std::vector<std::string> out;
  for (const Diag& d : diags) out.push_back(to_string(d));
  return out;
}

TEST(CheckRecord, ChangesNoDiagnosticOfAnyRepositoryProgram) {
  const fs::path root = KELVO_SOURCE_DIR;
  int files = 0, with_types = 0;
  for (const char* dir : {"tests/programs", "bench", "examples"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() != ".kel") continue;
      // The file is loaded twice because a check writes static types into the tree it walks. Each
      // run needs a fresh tree, or the second would start from what the first left behind.
      auto plain = load(entry.path());
      auto recorded = load(entry.path());
      if (!std::holds_alternative<Program>(plain)) continue;  // syntax error fixtures
      CheckRecord record;
      // The name decides whose bodies are recorded, so it has to match the file the loader gave
      // the declarations. A mismatch would leave exprs empty and show up in the with_types count.
      record.file = entry.path().filename().string();
      EXPECT_EQ(texts(check_with(std::get<Program>(plain))),
                texts(check_with(std::get<Program>(recorded), {.record = &record})))
          << entry.path();
      with_types += !record.exprs.empty();
      ++files;
    }
  }
  // With no sources found, or none recorded, the loop would pass without testing a thing. These
  // bounds demand at least 51 of each.
  EXPECT_GT(files, 50);
  EXPECT_GT(with_types, 50);
}

TEST(CheckRecord, HoldsTypesVariablesAndUsesOfItsFileOnly) {
  auto parsed = parse(
      "fn twice(n int) int {\n    return n * 2\n}\n\n"
      "fn main() {\n    m := map[str]int{}\n    v := m[\"k\"]\n    if v != none {\n"
      "        total := twice(v)\n        total = total + 1\n    }\n}\n");
  ASSERT_TRUE(std::holds_alternative<Program>(parsed));
  Program program = std::move(std::get<Program>(parsed));
  auto files = std::make_shared<FileTable>(FileTable{"main.kel"});
  // The program shares ownership of the table, whose one entry the declarations refer to below.
  program.files = files;
  for (Decl& d : program.decls) d.as<FnDecl>().file = FileRef(files->front());
  CheckRecord record;
  record.file = "main.kel";
  ASSERT_TRUE(check_with(program, {.record = &record}).empty());

  std::vector<std::tuple<std::string, std::string, Span>> locals;
  // The anchor is where the declaration starts: `m` sits at 6:5 behind four spaces, while the
  // parameter `n` gets 1:1, the start of its function.
  for (const auto& l : record.locals) locals.emplace_back(l.name, to_string(l.type), l.anchor);
  const std::vector<std::tuple<std::string, std::string, Span>> want = {
      {"n", "int", {1, 1}},
      {"m", "map[str]int", {6, 5}},
      {"v", "int?", {7, 5}},
      {"total", "int", {9, 9}}};
  EXPECT_EQ(locals, want);

  // Each use names its variable; `v` is narrowed where it is used.
  std::vector<std::tuple<Span, std::string, std::string>> uses;
  // A use pairs an expression with an index into locals. Its type is looked up in exprs by node
  // identity, and "-" remains when there is no entry, as for the assigned `total` at 10:9.
  for (const auto& [e, local] : record.uses) {
    std::string type = "-";
    for (const auto& [x, t] : record.exprs)
      if (x == e) type = to_string(t.type());
    uses.emplace_back(e->span, record.locals[local].name, type);
  }
  const std::vector<std::tuple<Span, std::string, std::string>> want_uses = {
      {{2, 12}, "n", "int"}, {{7, 10}, "m", "map[str]int"}, {{8, 8}, "v", "int?"},
      {{9, 24}, "v", "int"}, {{10, 9}, "total", "-"},       {{10, 17}, "total", "int"}};
  EXPECT_EQ(uses, want_uses);
  EXPECT_EQ(to_string(record.functions.at("twice")), "fn(int) int");

  // Another file's bodies are not recorded.
  CheckRecord other;
  other.file = "util.kel";
  check_with(program, {.record = &other});
  EXPECT_TRUE(other.exprs.empty() && other.locals.empty() && other.uses.empty());
  // Signatures are kept whatever file is asked for, so both `twice` and `main` are still there.
  EXPECT_EQ(other.functions.size(), 2u);
}

}  // namespace
}  // namespace kelvo
