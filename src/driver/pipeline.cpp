/*
 * Takes a program from its path to a RunResult through loading, checking, provisioning of Python
 * packages, resolving and running, and stops at the first stage that fails. run_with and
 * check_source do this on a thread of their own with a large stack, while compile_and and the
 * functions below it work on the caller's thread. Failures travel as values: a stage returns a
 * RunResult when it failed and nothing when the next may start. report finally prints the result.
 */
#include "driver/pipeline.h"

#include <pthread.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "bridge/python.h"
#include "check/check.h"
#include "driver/panic.h"
#include "interp/interp.h"
#include "load/loader.h"
#include "load/resolve.h"
#include "runtime/cycles.h"
#include "base/oserror.h"
#include "base/stack_guard.h"
#include "base/stdout.h"
#include "project/manifest.h"
#include "base/text.h"
#include "project/provision.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// 128 * 1,048,576 = 134,217,728 bytes, set explicitly so that the depth available does not depend
// on the system's default thread stack.
constexpr size_t kInterpStack = size_t{128} << 20;

// Lives on the stack of on_interp_thread and is shared with the new thread through a pointer; the
// join there decides when the result may be read.
struct ThreadJob {
  std::function<RunResult()> work;
  RunResult result;
};

// Sets the thread up before the work starts; the stack bounds must be marked here, since they
// belong to the thread that calls. No exception may leave this function, as that would end the
// whole process, so each becomes a runtime error.
void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Linux allows 16 bytes for a thread name with its NUL; this one takes 13.
  pthread_setname_np(pthread_self(), "kelvo-interp");
  py::keep_python_lock_on_this_thread();
  mark_stack_bounds();
  try {
    job->result = job->work();
  } catch (const std::bad_alloc&) {
    job->result = RunResult::runtime_error("out of memory");
  } catch (...) {
    job->result = RunResult::runtime_error(kInternalPanic);
  }
  return nullptr;
}

}  // namespace

// Runs `work` on a new thread and waits for it, so to the caller it is an ordinary blocking call.
RunResult on_interp_thread(std::function<RunResult()> work) {
  ThreadJob job{std::move(work), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpStack);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, thread_main, &job);
  // The attributes are needed only while the thread is created, so they can go before the result
  // is looked at.
  pthread_attr_destroy(&attr);
  // No thread exists here, so `work` has not run and there is nothing to join.
  if (rc != 0) return RunResult::runtime_error("cannot spawn interpreter thread");
  // The thread writes into `job`, a local of this function; returning before the join would leave
  // it a dangling pointer.
  pthread_join(tid, nullptr);
  return std::move(job.result);
}

// A path given is returned without a look at the disk, which is left to entry_missing; only the
// project's own entry is tested here. The string alternative is the error message.
std::variant<fs::path, std::string> resolve_entry(const std::optional<fs::path>& path) {
  if (path) return *path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return "cannot read cwd: " + system_error_text(ec);
  auto root = Project::find(cwd);
  if (!root)
    return std::string(
        "no file given and no kelvo project found (no kelvo.toml in this or any parent directory)");
  fs::path entry = *root / "src" / "main.kel";
  if (!metadata_ok(entry.string())) return "no file given and project entrypoint " + entry.string() + " is missing";
  return entry;
}

std::optional<std::string> entry_missing(const fs::path& path) {
  if (metadata_ok(path.string())) return std::nullopt;
  return path.string() + ": no such file";
}

RunResult run_with(fs::path path, std::vector<std::string> args, bool stream) {
  // The lambda owns the path and the arguments, moved into it, so nothing refers back to the
  // parameters.
  return on_interp_thread([path = std::move(path), args = std::move(args), stream] {
    return compile_and(path, true, args, stream);
  });
}

RunResult check_source(fs::path path) {
  return on_interp_thread([path = std::move(path)] { return compile_and(path, false, {}, false); });
}

// Joins the diagnostics into one text, a line break between them, then keeps them as data as well.
// The text has to be built first, because the vector is moved away at the end.
RunResult RunResult::compile_error(std::vector<Diag> diags) {
  std::string text;
  for (const auto& d : diags) {
    if (!text.empty()) text += '\n';
    text += to_string(d);
  }
  RunResult r = compile_error(std::move(text));
  r.diags = std::move(diags);
  return r;
}

namespace {

// `files` is filled through a reference rather than returned, so that compile_and can attach it to
// the result of every way out, early failures included.
RunResult compile_files(const fs::path& path, bool run, const std::vector<std::string>& args,
                        bool stream, std::vector<fs::path>& files) {
  if (auto missing = entry_missing(path)) return RunResult::compile_error(std::move(*missing));
  auto loaded = load(path, &files);
  if (auto* d = std::get_if<Diag>(&loaded)) return RunResult::compile_error({std::move(*d)});
  Program& program = std::get<Program>(loaded);
  // Checked before provisioning: a program with a diagnostic never syncs
  // an environment nor starts Python.
  if (auto failed = check_program(program)) return std::move(*failed);
  // `run` is passed on as the sync flag, so a mere check asks for no environment to be synced.
  if (auto failed = provision_program(program, path, run)) return std::move(*failed);
  if (!run) return RunResult::success();
  return run_program(program, args, stream);
}

}  // namespace

RunResult compile_and(const fs::path& path, bool run, const std::vector<std::string>& args,
                      bool stream) {
  std::vector<fs::path> files;
  RunResult r = compile_files(path, run, args, stream, files);
  r.files = std::move(files);
  return r;
}

// Nothing means that no diagnostic was raised and the next stage may start.
std::optional<RunResult> check_program(Program& program, CheckOptions options) {
  std::vector<Diag> diags = check_with(program, options);
  if (diags.empty()) return std::nullopt;
  return RunResult::compile_error(std::move(diags));
}

std::vector<std::string> py_imports(const Program& program) {
  std::vector<std::string> names;
  for (const Decl& d : program.decls)
    if (const auto* imp = d.get<ImportDecl>(); imp != nullptr && imp->py) names.push_back(imp->path);
  return names;
}

std::optional<RunResult> provision_program(const Program& program, const fs::path& entry,
                                           bool sync) {
  auto why = provision_py(py_imports(program), entry, sync);
  if (!why) return std::nullopt;
  RunResult r = RunResult::compile_error(*why);
  for (const Decl& d : program.decls) {
    const auto* imp = d.get<ImportDecl>();
    // A message that starts with `import py`, the quoted path and a colon concerns that one
    // import, so the diagnostic is moved to the first such import in the program. Other messages
    // keep the position they were made with.
    if (imp && imp->py && imp->file && why->starts_with("import py " + quote(imp->path) + ":")) {
      r.diags.front().file = *imp->file;
      r.diags.front().span = imp->span;
      break;
    }
  }
  return r;
}

// For a program already in memory: it neither loads nor provisions, so Python packages the program
// imports must be in place beforehand.
RunResult check_then_run(Program program, bool run, const std::vector<std::string>& args,
                         bool stream) {
  if (auto failed = check_program(program)) return std::move(*failed);
  if (!run) return RunResult::success();
  return run_program(program, args, stream);
}

namespace {

using Outcome = std::variant<std::monostate, Fault, ErrVal>;

// Runs main in an interpreter that is gone when this returns, with what the
// program printed in `output`. The outcome is built in place: assigned
// instead, every kind of it would be moved by code of its own.
Outcome run_main(Program& program, const std::vector<std::string>& args, bool stream,
                 std::string& output) {
  Interp interp(program);
  interp.args = args;
  if (stream) interp.out.set_mode(Out::Direct);
  Outcome outcome = interp.run_named("main");
  // The output belongs to the interpreter, which is destroyed on return, so it is taken out first.
  output = interp.out.take();
  return outcome;
}

// The result of a run that faulted or returned an error from main: out of
// line, so the code of every run that ends well does not carry it.
[[gnu::cold, gnu::noinline]] RunResult failed_run(Outcome& outcome, std::string output) {
  if (auto* f = std::get_if<Fault>(&outcome)) {
    // The report reads the fault, so it is made before the fault is moved into the result; the
    // error below follows the same order.
    RunResult r = RunResult::runtime_error(fault_report(*f), std::move(output));
    r.fault = std::make_shared<const Fault>(std::move(*f));
    return r;
  }
  auto& e = std::get<ErrVal>(outcome);
  RunResult r = RunResult::runtime_error(e.msg, std::move(output));
  r.returned = std::make_shared<const ErrVal>(std::move(e));
  return r;
}

}  // namespace

// Names are resolved before the interpreter is built. run_main has destroyed the interpreter by
// the time the two collections run, so what only it kept alive can be freed; the cycles go first,
// so that Python objects dropped with them are still covered by the release that follows. The
// outcome is turned into a result after both, for good and failed runs alike.
RunResult run_program(Program& program, const std::vector<std::string>& args, bool stream) {
  Resolver resolver;
  resolve(program, resolver);
  std::string output;
  Outcome outcome = run_main(program, args, stream, output);
  // Values that still hold one another when the run ends are freed now,
  // not left to the process's end.
  cycles::collect();
  // The run's Python objects were dropped without the interpreter lock;
  // release them now so their finalisers (closing files, flushing) run.
  py::collect_released();
  if (!std::holds_alternative<std::monostate>(outcome)) return failed_run(outcome, std::move(output));
  return RunResult::success(std::move(output));
}

std::string fault_report(const Fault& f) {
  std::string text = clip_message(f.msg);
  // The trace is printed from its last entry to its first: entries `a`, `b` give the message, then
  // `at b`, then `at a`.
  for (auto it = f.trace.rbegin(); it != f.trace.rend(); ++it) text += "\n  at " + *it;
  return text;
}

std::string error_report(const ErrVal& e) {
  std::string text = e.origin.empty() ? e.msg : e.origin + ": " + e.msg;
  // Walks the chain by plain pointers without copying any error. Only the outermost error shows
  // its origin; each cause adds a line with its message alone.
  for (const ErrVal* c = e.cause.get(); c != nullptr; c = c->cause.get())
    text += "\n  caused by: " + c->msg;
  return text;
}

// Writes the output even when the run failed, and before the error, which goes to stderr in a
// single write. Returns true for a failed run.
bool report(const RunResult& r) {
  if (!r.output.empty()) write_stdout(r.output);
  if (!r.failed()) return false;
  std::string line = "error: " + r.error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return true;
}

}  // namespace kelvo
