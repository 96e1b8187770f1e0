/*
 * Tests project manifests and the helpers around them: reading, writing and small edits of
 * `kelvo.toml`, the requirement lines and stamp derived from it, and file and process work. Most
 * manifest tests stay in memory, turning text into a Project with `parsed` and comparing values or
 * exact text. The others use a TempDir with real files, pipes and child processes, because the
 * state left on disk or the system's error text is what they check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "base/process.h"
#include "bridge/python.h"
#include "project/manifest.h"
#include "project/manifest_edit.h"
#include "project/provision.h"
#include "project/sync.h"
#include "project/uv.h"

#include "helpers.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

Project parsed(std::string_view text) {
  auto p = Project::parse("/p", text);
  EXPECT_TRUE(std::holds_alternative<Project>(p)) << text;
  // `EXPECT_TRUE` records the failure and goes on, so a default Project is returned here instead
  // of letting `std::get` throw.
  return std::holds_alternative<Project>(p) ? std::get<Project>(p) : Project{};
}

// Reference values from an independent SipHash-1-3 (CPython's string hash
// with a zero key) over the text followed by 0xFF.
TEST(CheapHash, KnownVectors) {
  // With the extra byte, the lengths run from one byte, less than an eight-byte word, to 21 bytes,
  // which are two whole words and five more.
  const std::pair<std::string, uint64_t> table[] = {
      {"", 3476900567878811119ULL},
      {"abc", 17224545590736200989ULL},
      {"# kelvo-manifest", 15366079398659944871ULL},
      {"0123456789abcdefghij", 16669212280199960738ULL},
      {"\xe2\x82\xac", 11929676775701809412ULL},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(cheap_hash(text), want) << text;
}

TEST(Manifest, ReadingRules) {
  // A value of the wrong type falls back instead of failing: `name = 5` gives "unnamed" and `torch
  // = 2` gives any version. Inside a table the fallback is per field, so `yaml-x` loses its
  // version but keeps its module. The floats under `[tool]` only have to parse.
  Project p = parsed(
      "[project]\nname = 5\nkelvo = \"0.1.0\"\n[py-deps]\nnumpy = \"==1.26.4\"\n"
      "pillow = { module = \"PIL\" }\ntorch = 2\n[py-deps.yaml-x]\nversion = 3\nmodule = \"yaml\"\n"
      "[tool]\nx = 1\nratio = 0.25\nlimit = -1.5e300\nnot_a_number = nan\n");
  EXPECT_EQ(p.name, "unnamed");
  EXPECT_EQ(p.python, embedded_python());
  EXPECT_EQ(p.kelvo, "0.1.0");
  const std::map<std::string, PyDep> want = {{"numpy", {"==1.26.4", std::nullopt}},
                                             {"pillow", {"*", "PIL"}},
                                             {"torch", PyDep::any()},
                                             {"yaml-x", {"*", "yaml"}}};
  EXPECT_EQ(p.py_deps, want);
  Project empty = parsed("");
  EXPECT_EQ(empty.name, "unnamed");
  EXPECT_FALSE(empty.kelvo);
  EXPECT_TRUE(empty.py_deps.empty());
}

TEST(Manifest, LoadErrorsNameTheFile) {
  TempDir dir;
  auto missing = Project::load(dir.path);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing),
            (dir.path / "kelvo.toml").string() + ": No such file or directory (os error 2)");
  std::ofstream(dir.path / "kelvo.toml") << "[project\n";
  auto bad = Project::load(dir.path);
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(std::get<std::string>(bad).rfind((dir.path / "kelvo.toml").string() + ": ", 0), 0u);
}

TEST(Manifest, WrittenAndReadBack) {
  Project p;
  p.root = "/p";
  p.name = "a \"q\"";
  p.python = "3.10";
  EXPECT_EQ(p.manifest_text(), "[project]\nname = \"a \\\"q\\\"\"\npython = \"3.10\"\n");
  p.kelvo = "0.1.12";
  // `Pillow` sorts first but is written last, because its module gives it a table of its own: in
  // TOML, a `zeta` line after that header would belong to the `Pillow` table. The name `a.b` needs
  // quotes, or its dot would make a nested key.
  p.py_deps = {{"zeta", PyDep::any()}, {"Pillow", {"*", "PIL"}}, {"a.b", {">=1", std::nullopt}}};
  const std::string text = p.manifest_text();
  EXPECT_EQ(text,
            "[project]\nname = \"a \\\"q\\\"\"\npython = \"3.10\"\nkelvo = \"0.1.12\"\n\n"
            "[py-deps]\n\"a.b\" = \">=1\"\nzeta = \"*\"\n\n[py-deps.Pillow]\nmodule = \"PIL\"\n"
            "version = \"*\"\n");
  EXPECT_TRUE(parsed(text).same_settings(p));
}

TEST(Sync, RequirementLinesAndStamp) {
  Project p =
      parsed("[project]\npython = \"3.10\"\n[py-deps]\nrequests = \">=2\"\nnumpy = \"*\"\n");
  EXPECT_EQ(p.requirement_lines(), "numpy\nrequests>=2\n");
  // The hashed text is the Python version on its own line, then the requirement lines, where `*`
  // adds nothing to the name.
  EXPECT_EQ(p.manifest_stamp(),
            "# kelvo-manifest: " + std::to_string(cheap_hash("3.10\nnumpy\nrequests>=2\n")));
  // The stamp follows the pin and the requirements, never a module name.
  Project moved = p;
  moved.py_deps["numpy"].module = "np";
  EXPECT_EQ(moved.manifest_stamp(), p.manifest_stamp());
  Project pinned = p;
  pinned.python = "3.11";
  EXPECT_NE(pinned.manifest_stamp(), p.manifest_stamp());
  Project required = p;
  required.py_deps["numpy"].version = "==1";
  EXPECT_NE(required.manifest_stamp(), p.manifest_stamp());
}

TEST(Sync, DistributionNames) {
  // Extras may be empty but may not nest or have text after them. The explicit length 3 keeps the
  // NUL in the last name; a view made from the plain literal would stop after `a`, which is valid.
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true},           {"numpy", true},         {"zope.interface", true},
      {"tiny-dist", true},   {"A_b9", true},          {"pkg[extra]", true},
      {"pkg[a, b_c.d-e]", true}, {"pkg[]", true},     {"", false},
      {"-a", false},         {"a-", false},           {"a.", false},
      {"tiny-dist>=1.0", false}, {"a b", false},      {"caf\xc3\xa9", false},
      {"[x]", false},        {"pkg[x", false},        {"pkg]", false},
      {"pkg[x]y", false},    {"pkg[x]]", false},      {"pkg[a[b]", false},
      {"pkg[x\n]", false},  {std::string_view("a\0b", 3), false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_distribution_name(name), ok) << name;
}

TEST(Provision, ModuleNamesNormalised) {
  EXPECT_EQ(normalize_module("PyYAML"), "pyyaml");
  EXPECT_EQ(normalize_module("mlflow-skinny"), "mlflow_skinny");
}

// Each case: the manifest, the entry `py add` wants, and the text after the
// edit (empty when the edit must give up and leave it to a full rewrite).
TEST(ManifestEdit, OnlyTheEntryChanges) {
  const std::string head = "# my project\n[project]\nname = \"x\"  # the name\n\n";
  const std::string tool = "\n[tool]\nkeep = [1, 2]\n";
  struct Case {
    std::string text;
    std::string name;
    std::optional<PyDep> before;
    PyDep dep;
    std::string want;
  };
  // A new entry goes right after the last one, before the blank line and comment that lead to the
  // next part. It takes over the file's line endings, and a comment behind a replaced value stays.
  // An entry with its own table is edited there. Dotted keys and multi-line strings make the edit
  // give up.
  const std::vector<Case> cases = {
      {head + tool, "numpy", std::nullopt, PyDep::any(),
       head + tool + "\n[py-deps]\nnumpy = \"*\"\n"},
      {head + "[py-deps]\n# pinned\nzlib = \"==1\"\n\n# later\n" + tool, "a-b", std::nullopt,
       PyDep{"*", "ab"},
       head +
           "[py-deps]\n# pinned\nzlib = \"==1\"\na-b = { module = \"ab\", version = \"*\" }\n\n# "
           "later\n" +
           tool},
      {"[py-deps]\r\nx = \"1\"\r\n", "y", std::nullopt, PyDep::any(),
       "[py-deps]\r\nx = \"1\"\r\ny = \"*\"\r\n"},
      {"[py-deps]", "y", std::nullopt, PyDep::any(), "[py-deps]\ny = \"*\"\n"},
      {head + "[py-deps]\npillow = \">=9\"  # images\n", "pillow", PyDep{">=9", std::nullopt},
       PyDep{">=9", "PIL"},
       head + "[py-deps]\npillow = { module = \"PIL\", version = \">=9\" }  # images\n"},
      {"[py-deps]\n\"odd name\" = { module = \"a\" }\n", "odd name", PyDep{"*", "a"},
       PyDep{"*", "b"}, "[py-deps]\n\"odd name\" = { module = \"b\", version = \"*\" }\n"},
      {"[py-deps.yaml]\nversion = \"6\" # v\nmodule = \"old\" # m\n", "yaml", PyDep{"6", "old"},
       PyDep{"6", "yaml"}, "[py-deps.yaml]\nversion = \"6\" # v\nmodule = \"yaml\" # m\n"},
      {"[py-deps.yaml]\nversion = \"6\"\n" + tool, "yaml", PyDep{"6", std::nullopt},
       PyDep{"6", "yaml"}, "[py-deps.yaml]\nmodule = \"yaml\"\nversion = \"6\"\n" + tool},
      {head, "same", PyDep::any(), PyDep::any(), head},
      {"py-deps.numpy = \"1\"\n", "numpy", PyDep{"1", std::nullopt}, PyDep{"1", "np"}, ""},
      {"[py-deps]\nnumpy = \"\"\"1\"\"\"\n", "numpy", PyDep{"1", std::nullopt}, PyDep{"1", "np"},
       ""},
  };
  for (const auto& c : cases) {
    auto got = edit_py_dep(c.text, c.name, c.before, c.dep);
    // Giving up yields no value, which becomes the empty text such cases want.
    EXPECT_EQ(got.value_or(""), c.want) << c.text;
  }
}

TEST(ManifestEdit, SameBeyondDeps) {
  // Comments, quoting style and the `[py-deps]` table do not count as differences. Text that fails
  // to parse does.
  EXPECT_TRUE(
      same_beyond_deps("# c\n[project]\nname = \"a\"\n", "[project]\nname='a'\n[py-deps]\nx='1'"));
  EXPECT_FALSE(same_beyond_deps("[tool]\nx = 1\n", "[tool]\nx = 2\n"));
  EXPECT_FALSE(same_beyond_deps("[tool]\n", "[tool"));
}

TEST(FileIo, AtomicWriteReplacesWhole) {
  TempDir dir;
  const std::string path = (dir.path / "f").string();
  ASSERT_EQ(write_file_atomic(path, "first"), std::nullopt);
  ::chmod(path.c_str(), 0600);
  ASSERT_EQ(write_file_atomic(path, "second"), std::nullopt);
  std::string text;
  read_whole_file(path, text);
  EXPECT_EQ(text, "second");
  struct stat st;
  ::stat(path.c_str(), &st);
  // The second write must carry over the mode set between the two, even though a new file takes
  // the old one's place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  EXPECT_TRUE(write_file_atomic((dir.path / "no" / "f").string(), "x"));
}

// A pipe, or a link that leads to one, is no file to replace: renaming over
// it would leave a plain file where the pipe was.
TEST(FileIo, AtomicWriteLeavesPipesAlone) {
  TempDir dir;
  const fs::path fifo = dir.path / "fifo", link = dir.path / "link";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The link resolves through this process's own descriptor, so both pipe ends stay open until the
  // writes are done.
  fs::create_symlink("/proc/self/fd/" + std::to_string(fds[0]), link);
  // A plain open of a fifo blocks while nobody holds the other end, so returning at all is part of
  // this check.
  EXPECT_EQ(write_file_atomic(fifo.string(), "x"), kNotRegular);
  EXPECT_EQ(write_file_atomic(link.string(), "x"), kNotRegular);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(Process, InputAndWorkingDirectory) {
  TempDir dir;
  auto run = run_child({{"sh", "-c", "pwd; cat"}, dir.path.string(), "piped\n"});
  ASSERT_TRUE(std::holds_alternative<ProcessOutput>(run));
  // The temporary path may itself contain links, while `pwd` prints the resolved directory.
  EXPECT_EQ(std::get<ProcessOutput>(run).out, fs::canonical(dir.path).string() + "\npiped\n");
  // A child that never reads a large input neither blocks nor kills us.
  auto ignored = run_child({{"true"}, std::nullopt, std::string(1 << 20, 'x')});
  // 1 MiB is more than a pipe holds by default, so the write can meet a closed pipe, whose signal
  // ends a process by default. Success is accepted as well as a failure, but the failure must be
  // in the input stage.
  if (auto* f = std::get_if<ProcessFailure>(&ignored)) EXPECT_EQ(f->stage, ProcessFailure::Input);
}

TEST(Uv, ErrorTexts) {
  TempDir dir;
  auto script = dir.path / "fake-uv";
  // The temporary stream closes the script at the end of this statement; a file still open for
  // writing could not be executed.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >&2\nexit 1\n";
  ::chmod(script.c_str(), 0755);
  EXPECT_EQ(uv_run(script.string(), dir.path, {"venv", "x"}), "uv venv failed:\nvenv x\n");
  EXPECT_EQ(uv_run((dir.path / "missing").string(), dir.path, {"venv"}),
            "uv: No such file or directory (os error 2) (is uv installed?)");
  std::string out;
  // Without arguments `cat` copies its input, so this covers input, captured output and the empty
  // result of a success.
  EXPECT_EQ(uv_run("cat", dir.path, {}, "in", &out), std::nullopt);
  EXPECT_EQ(out, "in");
}

}  // namespace
}  // namespace kelvo
