// The one road from a source path to a finished run: resolve the entry,
// load, provision Python, check, run `main`, and report. Everything after
// entry resolution happens on a dedicated thread with a large stack.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "check/check.h"
#include "syntax/ast.h"

namespace kelvo {

struct Fault;
struct ErrVal;

struct RunResult {
  enum class Outcome { Success, CompileError, RuntimeError };
  std::string output;
  Outcome outcome = Outcome::Success;
  std::string error;  // the error text for the two error outcomes
  // The same error in parts, for machine-readable reports: a compile
  // error's diagnostics, or the fault or the error `main` returned.
  std::vector<Diag> diags;
  std::shared_ptr<const Fault> fault;
  std::shared_ptr<const ErrVal> returned;
  // The canonical paths of the program's source files as they were read.
  std::vector<std::filesystem::path> files;

  static RunResult success(std::string out = {}) {
    RunResult r;
    r.output = std::move(out);
    return r;
  }
  // Cold, as failures are: the code that builds them stays out of the way
  // of the code of runs that succeed.
  [[gnu::cold, gnu::noinline]] static RunResult compile_error(std::string text) {
    RunResult r;
    r.outcome = Outcome::CompileError;
    r.diags.push_back(Diag::bare(text));
    r.error = std::move(text);
    return r;
  }
  // One line per diagnostic.
  [[gnu::cold]] static RunResult compile_error(std::vector<Diag> diags);
  static RunResult runtime_error(std::string text, std::string out = {}) {
    RunResult r;
    r.output = std::move(out);
    r.outcome = Outcome::RuntimeError;
    r.error = std::move(text);
    return r;
  }
  bool failed() const { return outcome != Outcome::Success; }
};

// A named path is returned unchanged; otherwise the entry of the nearest
// enclosing project. The error is the text to print after "error: ".
std::variant<std::filesystem::path, std::string> resolve_entry(
    const std::optional<std::filesystem::path>& path);

// "PATH: no such file" when the entry's metadata cannot be read.
std::optional<std::string> entry_missing(const std::filesystem::path& path);

RunResult run_with(std::filesystem::path path, std::vector<std::string> args, bool stream);
RunResult check_source(std::filesystem::path path);

// The pipeline steps; they run on the interpreter thread.
RunResult compile_and(const std::filesystem::path& path, bool run,
                      const std::vector<std::string>& args, bool stream);
RunResult check_then_run(Program program, bool run, const std::vector<std::string>& args,
                         bool stream);
// The compile error listing every diagnostic of the check, one per line,
// or nothing when the program may run. Test files are checked without
// requiring `main`.
std::optional<RunResult> check_program(Program& program, CheckOptions options = {});
// Runs `main` of a program that passed the check.
RunResult run_program(Program& program, const std::vector<std::string>& args, bool stream);

// The module names of the program's `import py` declarations, in order.
std::vector<std::string> py_imports(const Program& program);

// Provisions the program's Python side from `entry` (see provision_py);
// the compile error, whose diagnostic stands at the `import py` it names
// when it names one, or nothing.
std::optional<RunResult> provision_program(const Program& program,
                                           const std::filesystem::path& entry, bool sync);

// The text of a fault: its message, then one "\n  at NAME" per active
// call, innermost first.
std::string fault_report(const Fault& f);

// The text of an error value: "ORIGIN: MESSAGE" (the message alone without
// an origin), then one "\n  caused by: MESSAGE" per cause, nearest first.
std::string error_report(const ErrVal& e);

// Prints the output and any error; true when the outcome is an error.
bool report(const RunResult& r);

// Runs `work` on a new thread named "kelvo-interp" with a 128 MiB stack and
// waits for it. An exception escaping `work` becomes "internal interpreter
// panic"; it never takes the process down.
RunResult on_interp_thread(std::function<RunResult()> work);

}  // namespace kelvo
