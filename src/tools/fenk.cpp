// fenk: the script runner. `fenk FILE ARGS...` checks and runs one file;
// `fenk -V` prints the version with the embedded Python's; bare `fenk`
// starts the interactive session.
#include <cstdio>
#include <string>
#include <vector>

#include "base/stdout.h"
#include "base/utf8.h"
#include "base/version.h"
#include "bridge/python.h"
#include "driver/pipeline.h"
#include "driver/repl.h"

int main(int argc, char** argv) {
  using namespace kelvo;
  ignore_write_signals();
  if (argc < 2) {
    repl::run();
    return 0;
  }
  const std::string first = argv[1];
  if (first == "-V" || first == "--version") {
    std::printf("fenk %s (python %s)\n", kVersion, embedded_python().c_str());
    return finish_stdout(0);
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(utf8::sanitize(argv[i]));
  RunResult r = run_with(std::filesystem::path(first), std::move(args), true);
  return finish_stdout(report(r) ? 1 : 0);
}
