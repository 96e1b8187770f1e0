#include "driver/test_runner.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <variant>

#include "bridge/capture.h"
#include "bridge/python.h"
#include "driver/pipeline.h"
#include "interp/interp.h"
#include "load/loader.h"
#include "load/resolve.h"
#include "project/manifest.h"
#include "stdlib/test.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

std::string display_name(const fs::path& path) {
  fs::path name = path.filename();
  return name.empty() ? path.string() : name.string();
}

bool is_test_file(const fs::path& path) { return path.filename().string().ends_with("_test.kel"); }

// The files the paths name, sorted component by component; nothing when no
// path is given outside a project.
std::optional<std::vector<fs::path>> find_test_files(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  auto collect_tests = [&files](const fs::path& dir) {
    std::vector<fs::path> found;
    collect_kel(dir, found);
    std::copy_if(found.begin(), found.end(), std::back_inserter(files), is_test_file);
  };
  if (paths.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    auto root = ec ? std::nullopt : Project::find(cwd);
    if (!root) return std::nullopt;
    collect_tests(*root / "src");
  }
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec))
      collect_tests(p);
    else
      files.emplace_back(p);
  }
  std::stable_sort(files.begin(), files.end());
  return files;
}

bool has_test_shape(const FnDecl& f) {
  if (!f.params.empty() || f.rets.size() != 1) return false;
  const TypeExpr& r = f.rets[0];
  return r.kind == TypeKind::Option && r.elem && r.elem->kind == TypeKind::Named &&
         r.elem->name.text == "error";
}

// The names of the file's own Test functions in declaration order (an
// imported module's names are qualified, so they never qualify), or the
// shape error of the first that cannot be run as a test.
std::variant<std::vector<std::string>, Diag> test_functions(const Program& program,
                                                            const std::string& display) {
  std::vector<std::string> names;
  for (const Decl& d : program.decls) {
    const FnDecl* f = d.get<FnDecl>();
    if (f == nullptr || !f->name.text.starts_with("Test") ||
        f->name.text.find('.') != std::string::npos)
      continue;
    if (!has_test_shape(*f))
      return Diag{f->name.text + " must have the shape fn " + f->name.text + "() (error?)", display,
                  std::nullopt};
    names.push_back(f->name.text);
  }
  return names;
}

// Loads the file, checks the program and prepares Python; on the
// interpreter thread, whose large stack deep sources need. The file's
// error, or nothing.
std::optional<RunResult> prepare(const fs::path& path, Program& program,
                                 std::vector<fs::path>& files) {
  // A file that cannot be read fails with the loader's text, as any file
  // the loader cannot open does.
  auto loaded = load(path, &files);
  if (auto* d = std::get_if<Diag>(&loaded)) return RunResult::compile_error({std::move(*d)});
  program = std::move(std::get<Program>(loaded));
  // Checked before provisioning, as a program is: a file with a diagnostic
  // never syncs an environment nor starts Python.
  if (auto failed = check_program(program, CheckOptions{.require_main = false})) return failed;
  Resolver resolver;
  resolve(program, resolver);
  if (auto failed = provision_program(program, path, true)) return failed;
  if (!py_imports(program).empty()) {
    if (auto err = py::route_stdout())
      return RunResult::compile_error("cannot capture python output: " + *err);
  }
  return std::nullopt;
}

TestOutcome classify(std::string name, std::variant<std::monostate, Fault, ErrVal> result) {
  TestOutcome o;
  o.name = std::move(name);
  if (auto* f = std::get_if<Fault>(&result)) {
    o.status = TestOutcome::Status::Fail;
    o.message = fault_report(*f);
  } else if (auto* e = std::get_if<ErrVal>(&result)) {
    const bool skip = e->pytype == test::kSkipMarker;
    o.status = skip ? TestOutcome::Status::Skip : TestOutcome::Status::Fail;
    o.message = skip ? e->msg : error_report(*e);
  }
  return o;
}

// A test that ended the process through Python would end the whole run
// without its report; the call was turned into an exception instead.
std::string exit_message(int status) {
  return "os._exit(" + std::to_string(status) + ") called inside a test";
}

// One test in a fresh interpreter whose output, Python's prints on this
// thread included, is captured up to kMaxTestOutput.
TestOutcome run_test(const Program& program, const std::string& name) {
  // The resolved program is only read: workers build their interpreters
  // over it at once, without a lock.
  auto in = std::make_unique<Interp>(program);
  in->out.set_limit(kMaxTestOutput);
  py::OutputSink sink = [&in](std::string_view text) {
    in->out.push_str(text);
    return !in->out.full();
  };
  std::variant<std::monostate, Fault, ErrVal> result;
  std::optional<int> exit_status;
  {
    py::StdoutCapture capture(sink);
    result = in->run_named(name);
    exit_status = capture.exit_status();
  }
  const bool full = in->out.full();
  // A write past the bound faults, with the calls that led to it; Python
  // code that met the bound, or whose os._exit was held back, may have
  // gone on and dropped the error: the test failed all the same.
  const bool faulted = std::holds_alternative<Fault>(result);
  std::string why_full = full ? in->out.full_message() : std::string();
  std::string output = in->out.take();
  in.reset();
  TestOutcome o = classify(name, std::move(result));
  if (exit_status || (full && !faulted)) {
    o.status = TestOutcome::Status::Fail;
    o.message = exit_status ? exit_message(*exit_status) : std::move(why_full);
  }
  o.output = std::move(output);
  return o;
}

}  // namespace

void collect_kel(const fs::path& directory, std::vector<fs::path>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status link = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(link)) {
      collect_kel(it->path(), files);
    } else if (it->path().extension() == ".kel") {
      files.push_back(it->path());
    }
  }
}

std::optional<RunResult> run_test_file(const fs::path& path, unsigned jobs,
                                       const TestFilter* select, const OnOutcome& on_outcome) {
  Program program;
  std::vector<std::string> names;
  std::vector<fs::path> files;
  RunResult prepared = on_interp_thread([&] {
    if (auto err = prepare(path, program, files)) return std::move(*err);
    auto found = test_functions(program, display_name(path));
    if (auto* err = std::get_if<Diag>(&found)) return RunResult::compile_error({std::move(*err)});
    names = std::move(std::get<std::vector<std::string>>(found));
    return RunResult::success();
  });
  if (prepared.failed()) {
    prepared.files = std::move(files);
    return prepared;
  }
  if (select) std::erase_if(names, [select](const std::string& n) { return !select->selects(n); });
  run_on_workers(
      names, worker_count(jobs, names.size()),
      [&](size_t i) { return run_test(program, names[i]); }, on_outcome);
  // The workers' Python objects were dropped without the interpreter lock;
  // release them now so their finalisers run before the next file.
  py::collect_released();
  return std::nullopt;
}

int test_command(const std::vector<std::string>& paths, const TestOptions& options) {
  TestReport report(options.style);
  auto files = find_test_files(paths);
  if (!files || files->empty()) {
    report.nothing_to_run(files ? "no *_test.kel files found"
                                : "error: no paths given and no kelvo project found");
    return 1;
  }
  const TestFilter* select = options.select ? &*options.select : nullptr;
  for (const fs::path& file : *files) {
    const std::string display = display_name(file);
    auto failed = run_test_file(file, options.jobs, select, [&](const TestOutcome& o) {
      report.test_done(display, file.string(), o);
    });
    if (failed) report.file_failed(display, file.string(), *failed);
  }
  report.summary();
  return report.failed() ? 1 : 0;
}

}  // namespace kelvo
