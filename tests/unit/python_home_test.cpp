#include "project/python_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bridge/pyref.h"
#include "bridge/python.h"
#include "helpers.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test_util::lookup;
using test_util::run_python;
using test_util::TempDir;
using test_util::write_script;

TEST(PythonStartup, ProbeOutput) {
  struct Case {
    const char* out;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"3.10\n/opt/python\n", "/opt/python"},
      {"3.10\r\n/opt/python\r\n", "/opt/python"},
      {"3.10\n/opt/python", "/opt/python"},
      {"3.10\n/with space \n", "/with space "},
      {"3.11\n/opt/python\n", std::nullopt},
      {"3.10.1\n/opt/python\n", std::nullopt},
      {"3.10\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_probe(c.out, "3.10"), c.home) << c.out;
}

// Each case puts only its own fake programs on PATH.
TEST(PythonStartup, HomeSearchOrder) {
  const std::string right = "printf '9.99\\n/home/right\\n'";
  const std::string wrong = "printf '9.98\\n/home/wrong\\n'";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> programs;
    std::optional<std::string> home;
  };
  const std::vector<Case> cases = {
      {"versioned name first",
       {{"python9.99", "printf '9.99\\n/home/versioned\\n'"}, {"python3", right}},
       "/home/versioned"},
      {"wrong version skipped", {{"python9.99", wrong}, {"python3", right}}, "/home/right"},
      {"failing probe skipped",
       {{"python9.99", right + "; exit 3"}, {"python3", right}},
       "/home/right"},
      {"uv names the interpreter",
       {{"python3", wrong},
        {"uv", "[ \"$*\" = \"python find 9.99\" ] && echo \"  ${0%/*}/found  \""},
        {"found", right}},
       "/home/right"},
      {"uv failing", {{"uv", "exit 1"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  const std::string saved_path = std::getenv("PATH");
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, body] : c.programs) write_script(dir.path / name, body);
    ::setenv("PATH", dir.path.c_str(), 1);
    EXPECT_EQ(find_python_home("9.99"), c.home) << c.name;
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

// Settings the user made are kept, and a home the user chose is not
// searched for.
TEST(PythonStartupDeathTest, UserSettingsWin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reruns this body, so only the parent may start Python to
  // learn the home; the child finds it in its inherited environment.
  if (std::getenv("KELVO_TEST_HOME") == nullptr) {
    py::init();
    GilGuard gil;
    PyRef ns = run_python("import sys; h = sys.base_prefix");
    ::setenv("KELVO_TEST_HOME", text_of_str(lookup(ns, "h")).c_str(), 1);
  }
  const std::string home = std::getenv("KELVO_TEST_HOME");
  TempDir dir;
  const std::string marker = (dir.path / "probed").string();
  for (const char* name : {"python3.10", "python3", "uv"})
    write_script(dir.path / name, "echo > '" + marker + "'; exit 1");
  auto run = [&] {
    ::setenv("PYTHONHOME", home.c_str(), 1);
    ::setenv("PYTHONUTF8", "0", 1);
    ::setenv("PATH", dir.path.c_str(), 1);
    start_python(std::nullopt);
    bool ok = !fs::exists(marker) && std::string(std::getenv("PYTHONUTF8")) == "0";
    const bool passed = ok && py::is_stdlib("json");
    fs::remove_all(dir.path);  // the child exits without running destructors
    std::_Exit(passed ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// The installation libpython belongs to is used before any probe runs:
// start-up costs no child processes when it holds the standard library.
TEST(PythonStartupDeathTest, LinkedInstallationBeforeProbes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto linked = py::linked_python_home(embedded_python());
  ASSERT_TRUE(linked) << "the linked libpython should sit in an installation";
  EXPECT_TRUE(
      fs::is_regular_file(fs::path(*linked) / ("lib/python" + embedded_python()) / "os.py"));
  EXPECT_EQ(py::linked_python_home("9.99"), std::nullopt);
  TempDir dir;
  const std::string marker = (dir.path / "probed").string();
  for (const char* name : {"python3.10", "python3", "uv"})
    write_script(dir.path / name, "echo > '" + marker + "'; exit 1");
  auto run = [&] {
    ::unsetenv("PYTHONHOME");
    ::setenv("PATH", dir.path.c_str(), 1);
    start_python(std::nullopt);
    // The home reaches CPython through its configuration; the environment
    // children inherit stays without one.
    bool ok = !fs::exists(marker) && std::getenv("PYTHONHOME") == nullptr;
    {
      GilGuard gil;
      PyRef prefix = PyRef::borrow(PySys_GetObject("base_prefix"));
      ok = ok && prefix && text_of_str(prefix.get()) == *linked;
    }
    const bool passed = ok && py::is_stdlib("json");
    fs::remove_all(dir.path);  // the child exits without running destructors
    std::_Exit(passed ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvo
