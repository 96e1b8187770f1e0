// A test-only runner: `run_unchecked FILE ARGS...` loads and runs a program
// like fenk but without the check step, so the golden programs under
// tests/unchecked reach the run-time faults that checked programs cannot.
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "driver/pipeline.h"
#include "load/loader.h"

int main(int argc, char** argv) {
  using namespace kelvo;
  if (argc < 2) return 2;
  const std::filesystem::path path = argv[1];
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(utf8::sanitize(argv[i]));
  RunResult r = on_interp_thread([&] {
    auto loaded = load(path);
    if (auto* d = std::get_if<Diag>(&loaded)) return RunResult::compile_error(to_string(*d));
    return run_program(std::get<Program>(loaded), args, true);
  });
  return report(r) ? 1 : 0;
}
