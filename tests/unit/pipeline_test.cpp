/*
 * Checks the text of diagnostics, the thread that interpreter work runs on, and the search for a
 * project and its entry file. Work goes to `on_interp_thread` as a callable whose RunResult comes
 * back to the caller. The project tests share a temporary tree with one directory under a manifest
 * and one without, and they move the current directory about in it.
 */
#include "driver/pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/diag.h"
#include "project/manifest.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(Diag, TextForm) {
  // An absent part takes its separator with it: without a file the text is `3:4: m`, with no
  // leading colon.
  EXPECT_EQ(to_string(Diag{"m", "a.kel", Span{3, 4}}), "a.kel:3:4: m");
  EXPECT_EQ(to_string(Diag{"m", std::nullopt, Span{3, 4}}), "3:4: m");
  EXPECT_EQ(to_string(Diag{"m", "a.kel", std::nullopt}), "a.kel: m");
  EXPECT_EQ(to_string(Diag{"m", std::nullopt, std::nullopt}), "m");
}

TEST(InterpThread, NameAndStack) {
  std::string name;
  size_t stack = 0;
  // The locals are captured by reference and read after the call, which works because the call
  // returns the callable's own result and so outlasts it.
  on_interp_thread([&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return RunResult::success();
  });
  EXPECT_EQ(name, "kelvo-interp");
  EXPECT_GE(stack, size_t{128} << 20);
}

TEST(InterpThread, EscapingExceptionIsAPanic) {
  RunResult r = on_interp_thread([]() -> RunResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.outcome, RunResult::Outcome::RuntimeError);
  EXPECT_EQ(r.error, "internal interpreter panic");
  EXPECT_TRUE(r.output.empty());
  // An `int` is no `std::exception`, so catching it takes a catch-all handler.
  RunResult r2 = on_interp_thread([]() -> RunResult { throw 42; });
  EXPECT_EQ(r2.error, "internal interpreter panic");
}

class ProjectDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps apart the trees of test processes that run at the same time.
    root_ = fs::temp_directory_path() / ("kelvo-pipeline-" + std::to_string(getpid()));
    fs::create_directories(root_ / "proj" / "src" / "deep");
    fs::create_directories(root_ / "loose");
    std::ofstream(root_ / "proj" / "kelvo.toml") << "[project]\n";
    old_ = fs::current_path();
  }
  void TearDown() override {
    // This comes first because the current directory may lie inside the tree being removed.
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  fs::path root_, old_;
};

TEST_F(ProjectDir, FindWalksUpFromFilesAndDirectories) {
  const fs::path proj = root_ / "proj";
  EXPECT_EQ(Project::find(proj / "src" / "deep"), proj);
  EXPECT_EQ(Project::find(proj / "src" / "main.kel"), proj);  // need not exist
  EXPECT_EQ(Project::find(proj), proj);
  // This needs every directory above the temporary one to be free of a manifest.
  EXPECT_EQ(Project::find(root_ / "loose"), std::nullopt);
  fs::current_path(proj / "src");
  EXPECT_EQ(Project::find("deep"), proj);
}

TEST_F(ProjectDir, ResolveEntry) {
  EXPECT_EQ(std::get<fs::path>(resolve_entry(fs::path("x.kel"))), fs::path("x.kel"));

  fs::current_path(root_ / "proj" / "src" / "deep");
  auto missing = resolve_entry(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "no file given and project entrypoint " +
                                                (root_ / "proj" / "src" / "main.kel").string() +
                                                " is missing");

  std::ofstream(root_ / "proj" / "src" / "main.kel") << "fn main() {}\n";
  EXPECT_EQ(std::get<fs::path>(resolve_entry(std::nullopt)), root_ / "proj" / "src" / "main.kel");

  fs::current_path(root_ / "loose");
  EXPECT_EQ(std::get<std::string>(resolve_entry(std::nullopt)),
            "no file given and no kelvo project found (no kelvo.toml in this or any parent "
            "directory)");
}

}  // namespace
}  // namespace kelvo
