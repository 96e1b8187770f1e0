/*
 * Writes small source trees, loads an entry file and compares the merged program, or the
 * diagnostic, with expected text. Each test has its own directory: SetUp makes it, files fills it,
 * load_dump loads from it and TearDown removes it. The cases cover the order of imports, cycles,
 * files that are refused, and how a module's top-level names get its stem as a prefix. Long import
 * chains and deep nesting are loaded on a small stack, where using too much of it would show.
 */
#include "load/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/symbols.h"
#include "small_stack.h"
#include "syntax/ast_dump.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A fresh directory of source files per test.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string of our
    // own.
    std::string tmpl = (fs::temp_directory_path() / "kelvo-loader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Expected messages are built from dir_, so symbolic links in the temporary path are resolved
    // before any test uses it.
    dir_ = fs::canonical(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Keys are paths below dir_, with missing parent folders created. Binary mode keeps the bytes as
  // given, which the invalid UTF-8 and NUL cases rely on. The parameter's underscore keeps it from
  // hiding the namespace alias fs.
  void files(const std::map<std::string, std::string>& fs_) {
    for (const auto& [name, text] : fs_) {
      fs::create_directories((dir_ / name).parent_path());
      std::ofstream(dir_ / name, std::ios::binary) << text;
    }
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The merged program as one line per declaration, or "ERROR " and the
  // diagnostic.
  std::string load_dump(const std::string& entry = "main.kel") {
    auto r = load(dir_ / entry);
    if (auto* d = std::get_if<Diag>(&r)) return "ERROR " + to_string(*d);
    return dump(std::get<Program>(r));
  }

  fs::path dir_;
};

TEST_F(Loader, ChainLoadsInPostOrderAndQualifiesModuleNames) {
  files({{"main.kel", "import \"a.kel\"\nfn main() { a.G() }\n"},
         {"a.kel", "import \"b.kel\"\nfn G() { b.F() }\n"},
         {"b.kel", "struct T { n int }\nfn F() T { F()\n return T{n: 1} }\n"}});
  // A module's declarations come before the import that brought it in. Inside b the call F()
  // becomes b.F, while b.F() in a stays a method call on b and is dumped as mcall.
  EXPECT_EQ(load_dump(),
            "(struct b.T (n int))\n"
            "(fn b.F () (b.T) {(call b.F) (return (struct-lit b.T (n 1)))})\n"
            "(import \"b\")\n"
            "(fn a.G () () {(mcall b F)})\n"
            "(import \"a\")\n"
            "(fn main () () {(mcall a G)})\n");
  auto r = load(dir_ / "main.kel");
  const auto& decls = std::get<Program>(r).decls;
  // Imports take up places in decls too: 2 and 4 are imports, so a.G is at 3 and main at 5.
  EXPECT_EQ(decls[0].as<StructDecl>().file, "b.kel");
  EXPECT_EQ(decls[3].as<FnDecl>().file, "a.kel");
  EXPECT_EQ(decls[5].as<FnDecl>().file, "main.kel");
}

TEST_F(Loader, DiamondLoadsSharedModuleOnceBeforeFirstImporter) {
  files({{"main.kel", "import \"a.kel\"\nimport \"b.kel\"\nfn main() {}\n"},
         {"a.kel", "import \"c.kel\"\nfn A() {}\n"},
         {"b.kel", "import \"./c.kel\"\nfn B() {}\n"},
         {"c.kel", "fn C() {}\n"}});
  // "c.kel" and "./c.kel" must be recognised as one file, so C appears once, yet both importers
  // keep their own import line. The imports of main follow the declarations of both modules
  // instead of being mixed in between them.
  EXPECT_EQ(load_dump(),
            "(fn c.C () () {})\n(import \"c\")\n(fn a.A () () {})\n"
            "(import \"c\")\n(fn b.B () () {})\n"
            "(import \"a\")\n(import \"b\")\n(fn main () () {})\n");
}

TEST_F(Loader, Cycles) {
  files({{"main.kel", "import \"a.kel\"\nfn main() {}\n"},
         {"a.kel", "import \"b.kel\"\n"},
         {"b.kel", "import \"a.kel\"\n"},
         {"self.kel", "import \"self.kel\"\n"}});
  // The message gives the whole path from the entry, so main.kel is listed though it is not part
  // of the loop; the file that closes the loop appears twice.
  EXPECT_EQ(load_dump(), "ERROR import cycle: " + path("main.kel") + " -> " + path("a.kel") +
                             " -> " + path("b.kel") + " -> " + path("a.kel"));
  EXPECT_EQ(load_dump("a.kel"), "ERROR import cycle: " + path("a.kel") + " -> " + path("b.kel") +
                                    " -> " + path("a.kel"));
  EXPECT_EQ(load_dump("self.kel"),
            "ERROR import cycle: " + path("self.kel") + " -> " + path("self.kel"));
}

TEST_F(Loader, ReadFailuresNameThePathAsJoined) {
  files({{"main.kel", "import \"gone.kel\"\n"},
         {"dir.kel", "import \"sub\"\nimport \"sub.kel\"\n"},
         {"bad.kel", "import \"latin1.kel\"\n"},
         {"latin1.kel", "fn f() { x := \"caf\xe9\" }\n"}});
  fs::create_directory(dir_ / "sub.kel");
  EXPECT_EQ(load_dump(), "ERROR cannot read import " + path("gone.kel") +
                             ": No such file or directory (os error 2)");
  // The import "sub" has no .kel ending and causes no error, although nothing by that name exists;
  // the failure comes from the directory sub.kel.
  EXPECT_EQ(load_dump("dir.kel"),
            "ERROR cannot read import " + path("sub.kel") + ": Is a directory (os error 21)");
  EXPECT_EQ(load_dump("bad.kel"), "ERROR cannot read import " + path("latin1.kel") +
                                      ": stream did not contain valid UTF-8");
  // A relative entry path is reported as it was given, not made absolute.
  auto r = load("no/such/entry.kel");
  EXPECT_EQ(to_string(std::get<Diag>(r)),
            "cannot read import no/such/entry.kel: No such file or directory (os error 2)");
}

// A NUL byte would cut the path short at the system call, loading some
// other file; an endless or huge file is refused instead of read whole.
TEST_F(Loader, HostilePathsAndFilesAreRefused) {
  // The explicit length of 21 keeps the bytes after the NUL, which a plain literal would lose. The
  // file notkel exists, so a path cut at the NUL would load it and the test would notice.
  files({{"main.kel", std::string("import \"notkel\0.kel\"\n", 21)},
         {"notkel", "fn main() {}\n"},
         {"zero.kel", "import \"dev.kel\"\n"},
         {"big.kel", "import \"huge.kel\"\n"}});
  fs::create_symlink("/dev/zero", dir_ / "dev.kel");
  // Sparse: the bound is passed without writing 64 MiB.
  std::ofstream(dir_ / "huge.kel").close();
  fs::resize_file(dir_ / "huge.kel", (uintmax_t{64} << 20) + 1);
  EXPECT_EQ(load_dump(),
            "ERROR cannot read import " + path("notkel") + "\\0.kel: path contains a nul byte");
  EXPECT_EQ(load_dump("zero.kel"),
            "ERROR cannot read import " + path("dev.kel") + ": is not a regular file");
  // The same refusal holds when the device is the entry itself and not an import.
  EXPECT_EQ(load_dump("dev.kel"),
            "ERROR cannot read import " + path("dev.kel") + ": is not a regular file");
  EXPECT_EQ(load_dump("big.kel"),
            "ERROR cannot read import " + path("huge.kel") + ": file is larger than 64 MiB");
}

// A named pipe, which nobody may ever write to, is refused without waiting
// for a writer.
TEST_F(Loader, NamedPipeIsRefusedWithoutWaiting) {
  files({{"main.kel", "import \"pipe.kel\"\n"}});
  ASSERT_EQ(::mkfifo((dir_ / "pipe.kel").c_str(), 0600), 0);
  EXPECT_EQ(load_dump("main.kel"),
            "ERROR cannot read import " + path("pipe.kel") + ": is not a regular file");
}

// A program read from a pipe (fenk /dev/stdin with a here-document) has
// no path to resolve the pipe to, and loads all the same.
TEST_F(Loader, EntryFromAPipeLoads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string src = "fn main() {}\n";
  // Nobody reads yet, so the write must fit in the pipe's buffer, which 13 bytes do. The write end
  // is closed before load, since otherwise the reader would never see the end of the input.
  ASSERT_EQ(::write(fds[1], src.data(), src.size()), static_cast<ssize_t>(src.size()));
  ::close(fds[1]);
  auto r = load("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  ASSERT_TRUE(std::holds_alternative<Program>(r)) << to_string(std::get<Diag>(r));
  EXPECT_EQ(dump(std::get<Program>(r)), "(fn main () () {})\n");
}

// Each file imports the next: the chain is followed without native
// recursion and checked for cycles in constant time per file.
TEST_F(Loader, LongImportChainLoadsOnASmallStack) {
  // Files m0 to m49999 each import the next, and m50000 first imports m0, closing a loop. Starting
  // at m1 makes the reported path run up to m50000, then to m0 and back to m1.
  constexpr int kFiles = 50000;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(dir_ / ("m" + std::to_string(i) + ".kel"))
        << "import \"m" << i + 1 << ".kel\"\nfn F() {}\n";
  }
  std::ofstream(dir_ / ("m" + std::to_string(kFiles) + ".kel")) << "import \"m0.kel\"\n";
  std::string result;
  ASSERT_TRUE(testing::run_on_small_stack([&] {
    auto r = load(dir_ / "m1.kel");
    // The message itself: its display is clipped.
    result = std::holds_alternative<Program>(r) ? "ok" : std::get<Diag>(r).message;
  }));
  EXPECT_TRUE(result.starts_with("import cycle: " + path("m1.kel") + " -> " + path("m2.kel")));
  EXPECT_TRUE(
      result.ends_with(path("m50000.kel") + " -> " + path("m0.kel") + " -> " + path("m1.kel")));
  // Replacing the last file with one that imports nothing breaks the loop, so the same chain must
  // now load.
  fs::remove(dir_ / ("m" + std::to_string(kFiles) + ".kel"));
  std::ofstream(dir_ / ("m" + std::to_string(kFiles) + ".kel")) << "fn F() {}\n";
  auto r = load(dir_ / "m0.kel");
  ASSERT_TRUE(std::holds_alternative<Program>(r)) << to_string(std::get<Diag>(r));
  // Each of the 50000 importing files gives an import and a function, the last file only a
  // function: 2 * 50000 + 1 = 100001.
  EXPECT_EQ(std::get<Program>(r).decls.size(), size_t{2} * kFiles + 1);
}

TEST_F(Loader, SyntaxErrorCarriesItsOwnFileName) {
  files({{"main.kel", "import \"lib/util.kel\"\nfn main() {}\n"},
         {"lib/util.kel", "fn f() {\n  x := 1 +\n}\n"}});
  EXPECT_EQ(load_dump(), "ERROR util.kel:3:1: expected expression");
}

TEST_F(Loader, SubdirectoryImportsAreKnownByTheirStem) {
  files({{"main.kel",
          "import \"lib/util.kel\"\nimport \"other/util.kel\"\nimport \"math\"\n"
          "import py \"x.kel\"\nfn main() {}\n"},
         {"lib/util.kel", "import \"../leaf.kel\"\nfn U() {}\n"},
         {"other/util.kel", "fn V() {}\n"},
         {"leaf.kel", "fn L() {}\n"}});
  // Both util.kel files get the prefix util. The imports "math" and py "x.kel" stay as plain
  // declarations and load no module here; x.kel does not even exist.
  EXPECT_EQ(load_dump(),
            "(fn leaf.L () () {})\n(import \"leaf\")\n(fn util.U () () {})\n"
            "(fn util.V () () {})\n"
            "(import \"util\")\n(import \"util\")\n(import \"math\")\n(import py \"x.kel\")\n"
            "(fn main () () {})\n");
}

// Inside a module, a local binding of a top-level name hides it for the
// rest of its scope; outside that scope the name is qualified again.
TEST_F(Loader, RenamerScopes) {
  files({{"main.kel", "import \"m.kel\"\nfn main() {}\n"},
         {"m.kel",
          "struct P { x P2 }\nstruct P2 {}\n"
          "fn f(f int, g fn(P) P) P {\n  f\n  h(g)\n}\n"
          "fn g() {\n"
          "  f := f\n  f(1)\n"
          "  if true { P := 1\n P }\n  P{x: P2{}}\n"
          "  for f, P := range []P{} { f(P) }\n  f\n"
          "  l := fn(h) { h(P) }\n  h(1)\n"
          "  p := P.x\n  p.f(f: 1)\n"
          "  m := map[P]P2{}\n  c := P2(x)\n"
          "}\n"
          "fn h(P P) {}\n"}});
  // In f := f the right side is still m.f, because the new name starts only after it; likewise the
  // range list []P{} is m.P before the loop binds P. P := 1 ends with its block, so the next P is
  // m.P again, and h is m.h once the lambda is over. Field names and argument names, such as x and
  // f: 1, are not qualified.
  EXPECT_EQ(load_dump(),
            "(struct m.P (x m.P2))\n(struct m.P2)\n"
            "(fn m.f (f:int g:(fn (m.P) (m.P))) (m.P) {f (call m.h g)})\n"
            "(fn m.g () () {"
            "(:= (f) m.f) (call f 1) "
            "(if true {(:= (P) 1) P}) (struct-lit m.P (x (struct-lit m.P2))) "
            "(for-range (f P) (typed-list m.P) {(call f P)}) f "
            "(:= (l) (lambda (h) {(call h m.P)})) (call m.h 1) "
            "(:= (p) (field m.P x)) (mcall p f f:1) "
            "(:= (m) (map m.P m.P2)) (:= (c) (call m.P2 x))})\n"
            "(fn m.h (P:m.P) () {})\n"
            "(import \"m\")\n(fn main () () {})\n");
}

// The deepest nesting the parser accepts, renamed in a module, on a stack
// far smaller than the pipeline thread's.
TEST_F(Loader, DeepestNestingLoadsOnASmallStack) {
  // Parentheses and blocks nest in separate statements, so each depth is reached on its own. The F
  // in the middle gives the renamer a name to qualify at the very bottom.
  std::string deep =
      "fn F() {\n  x := " + std::string(126, '(') + "F" + std::string(126, ')') + "\n";
  std::string blocks = "  ";
  for (int i = 0; i < 254; ++i) blocks += "for { ";
  for (int i = 0; i < 254; ++i) blocks += "} ";
  files({{"main.kel", "import \"m.kel\"\nfn main() {}\n"}, {"m.kel", deep + blocks + "\n}\n"}});
  std::string result;
  ASSERT_TRUE(testing::run_on_small_stack([&] {
    auto r = load(dir_ / "main.kel");
    // The message itself: its display is clipped.
    result = std::holds_alternative<Program>(r) ? "ok" : std::get<Diag>(r).message;
  }));
  EXPECT_EQ(result, "ok");
}

TEST_F(Loader, EveryNameIsInterned) {
  files({{"main.kel", "import \"m.kel\"\nfn main() { m.F(k: 1) }\n"},
         {"m.kel",
          "struct S { a int }\nfn F(p S) S {\n  for i := range [1] {}\n  return S{a: p.a}\n}\n"}});
  auto r = load(dir_ / "main.kel");
  auto& decls = std::get<Program>(r).decls;
  // A name passes if it has a symbol and that symbol's text equals its own. Qualifying changes the
  // text, so a symbol left over from before the renaming would fail here.
  auto same = [](const Name& n) { return n.sym != kNoSym && sym_text(n.sym) == n.text; };
  // The order is S, F, the import, then main, hence the index 3 further down.
  const auto& s = decls[0].as<StructDecl>();
  EXPECT_TRUE(same(s.name) && same(s.fields[0].first) && same(s.fields[0].second.name));
  const auto& f = decls[1].as<FnDecl>();
  EXPECT_TRUE(same(f.name) && same(f.params[0].name) && same(f.params[0].ty->name) &&
              same(f.rets[0].name));
  EXPECT_TRUE(same(f.body[0].as<node::ForRange>().names[0]));
  // body[0] is the loop, body[1] the return of S{a: p.a}.
  const auto& lit = f.body[1].as<node::Return>().values[0]->as<node::StructLit>();
  EXPECT_TRUE(same(lit.name) && same(lit.fields[0].first));
  EXPECT_TRUE(same(lit.fields[0].second->as<node::Field>().name));
  const auto& call =
      decls[3].as<FnDecl>().body[0].as<node::ExprStmt>().expr->as<node::MethodCall>();
  EXPECT_TRUE(same(call.method) && same(call.named[0].first) &&
              same(call.recv->as<node::Ident>().name));
  // The symbol carries the qualified name, not the bare F from the source.
  EXPECT_EQ(sym_text(f.name.sym), "m.F");
}

}  // namespace
}  // namespace kelvo
