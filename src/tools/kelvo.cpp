// kelvo: the main tool. Parses the command line into one of nine
// subcommands and hands each to the part of the system that does the work.
// Exit codes: 0 success, 1 a failure of the work, 2 a malformed command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/stdout.h"
#include "driver/explain.h"
#include "driver/fmt_command.h"
#include "driver/json_report.h"
#include "driver/lsp_server.h"
#include "driver/pipeline.h"
#include "driver/repl.h"
#include "driver/test_runner.h"
#include "base/oserror.h"
#include "project/manifest.h"
#include "project/scaffold.h"
#include "base/utf8.h"
#include "base/version.h"

namespace {

using namespace kelvo;

struct Options {
  std::string file;
  bool file_given = false;  // an empty FILE is still a file, not the project's
  std::vector<std::string> args;
  std::vector<std::string> paths;
  unsigned jobs = 0;
  std::string run_pattern;
  bool verbose = false;
  bool check_only = false;
  bool json = false;
  std::string name;
  bool claude_hook = false;
  std::string package;
  std::string module;
  bool module_given = false;
  std::vector<std::string> explain;
};

// CLI11 keeps parsing options after a positional, so `kelvo run app.kel -h`
// would print help and `-x` would become a usage error. Every word after the
// FILE of `run` belongs to the program: find where FILE is and hand CLI11
// only the words up to it. Before the subcommand only flags are possible
// (help and version), so the first word that is not an option names it.
int kelvo_word_count(int argc, char** argv) {
  auto is_option = [](const std::string& w) { return w.size() > 1 && w[0] == '-'; };
  int i = 1;
  while (i < argc && is_option(argv[i])) ++i;
  if (i == argc || std::string(argv[i]) != "run") return argc;
  for (++i; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--") return i + 2 <= argc ? i + 2 : argc;
    if (!is_option(w)) return i + 1;
  }
  return argc;
}

// Subcommands are required, but only after parsing (see require_subcommand),
// so the usage line would show them as optional.
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    if (auto at = usage.find("[SUBCOMMAND]"); at != std::string::npos)
      usage.replace(at, 12, "SUBCOMMAND");
    return usage;
  }
};

void add_json_flag(CLI::App& command, Options& o, const std::string& stream) {
  command.add_flag("--json", o.json,
                   "Report on " + stream + " as one JSON object per line (schema in the README)");
}

void define(CLI::App& app, Options& o) {
  app.formatter(std::make_shared<Formatter>());
  app.set_version_flag("-V,--version", std::string("kelvo ") + kVersion);
  app.require_subcommand(0, 1);

  CLI::App* run = app.add_subcommand(
      "run", "Typecheck and run a program (defaults to the project's src/main.kel)");
  run->add_option("FILE", o.file, "Source file to run")->each([&o](const std::string&) {
    o.file_given = true;
  });
  run->add_option("ARGS", o.args,
                  "Words after FILE go to the program as they are, also ones beginning with -");
  add_json_flag(*run, o, "standard error");

  CLI::App* check =
      app.add_subcommand("check", "Typecheck only (defaults to the project's src/main.kel)");
  check->add_option("FILE", o.file, "Source file to check")->each([&o](const std::string&) {
    o.file_given = true;
  });
  add_json_flag(*check, o, "standard error");

  CLI::App* test = app.add_subcommand(
      "test", "Run Test functions in *_test.kel files (defaults to the project)");
  test->add_option("PATHS", o.paths, "Test files and directories");
  test->add_option("-j,--jobs", o.jobs,
                   "Parallel test workers (default: one per core; 1 serializes)")
      ->type_name("JOBS");
  test->add_option("--run", o.run_pattern,
                   "Run only the tests whose name contains a match of REGEX (RE2 syntax, as Go's; "
                   "ECMAScript patterns without backreferences or lookaround mean the same; "
                   "anchor with ^ and $; also spelled -run)")
      ->type_name("REGEX");
  test->add_flag("-v,--verbose", o.verbose,
                 "Print every test with its duration, and the output of passing tests too");
  add_json_flag(*test, o, "standard output");

  CLI::App* fmt = app.add_subcommand(
      "fmt", "Rewrite source in the one true style (defaults to the project's src/)");
  fmt->add_option("PATHS", o.paths, "Source files and directories");
  fmt->add_flag("--check", o.check_only,
                "List unformatted files and exit nonzero instead of rewriting");

  CLI::App* scaffold = app.add_subcommand("new", "Scaffold a new project");
  scaffold->add_option("NAME", o.name, "Directory of the new project")->required();
  scaffold->add_flag("--claude-hook", o.claude_hook,
                     "Also install a Claude Code hook that typechecks after every edit");

  app.add_subcommand("repl", "Interactive session");
  app.add_subcommand("explain", "Explain a diagnostic: paste its message or a part of it")
      ->add_option("TEXT", o.explain, "The message, with or without its error: and position")
      ->required();
  app.add_subcommand("lsp", "Language server on standard input and output, for editors");

  CLI::App* py = app.add_subcommand("py", "Python dependency management");
  py->require_subcommand(0, 1);
  CLI::App* add = py->add_subcommand("add", "Declare a Python dependency and sync the environment");
  add->add_option("PACKAGE", o.package, "Python distribution to add")->required();
  add->add_option("--module", o.module,
                  "Import name this package satisfies when the two differ (mlflow-skinny provides "
                  "mlflow)")
      ->type_name("MODULE")
      ->each([&o](const std::string&) { o.module_given = true; });
}

// With a subcommand required during parsing, CLI11 reports an unknown word
// as a missing subcommand; requiring it afterwards names the unknown word.
void require_subcommand(const CLI::App& app) {
  if (app.get_subcommands().empty()) throw CLI::RequiredError("A subcommand");
}

int fail(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

int run_or_check(const Options& o, bool run) {
  auto entry =
      resolve_entry(o.file_given ? std::optional(std::filesystem::path(o.file)) : std::nullopt);
  if (auto* err = std::get_if<std::string>(&entry)) {
    if (o.json) return report_json(RunResult::compile_error(*err)) ? 1 : 0;
    std::fprintf(stderr, "error: %s\n", err->c_str());
    return 1;
  }
  const auto& path = std::get<std::filesystem::path>(entry);
  RunResult r = run ? run_with(path, o.args, true) : check_source(path);
  return (o.json ? report_json(r) : report(r)) ? 1 : 0;
}

int py_add(const Options& o) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail("cannot read cwd: " + system_error_text(ec));
  auto root = Project::find(cwd);
  if (!root) return fail("no kelvo.toml found; run: kelvo new <name>");
  auto loaded = Project::load(*root);
  if (auto* why = std::get_if<std::string>(&loaded)) return fail(*why);
  // Names go into a UTF-8 manifest and the lock as they will be read back.
  const std::string package = utf8::sanitize(o.package);
  auto module = o.module_given ? std::optional(utf8::sanitize(o.module)) : std::nullopt;
  if (auto why = std::get<Project>(loaded).py_add(package, module, "uv")) return fail(*why);
  std::printf("added %s; lock and env updated\n", package.c_str());
  return 0;
}

// Go's spelling `-run REGEX` for the test filter, which CLI11 cannot take
// as a name: after `test`, the word becomes `--run`.
void accept_single_dash_run(int argc, char** argv, std::vector<std::string>& storage) {
  int i = 1;
  while (i < argc && argv[i][0] == '-') ++i;
  if (i == argc || std::string(argv[i]) != "test") return;
  for (++i; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--") return;
    if (w == "-run" || w.starts_with("-run=")) {
      storage.push_back("-" + w);
      argv[i] = storage.back().data();
    }
  }
}

int test(const Options& o) {
  TestOptions options;
  options.jobs = o.jobs;
  options.style = ReportStyle{o.verbose, !o.json && colour_wanted(), o.json};
  if (!o.run_pattern.empty()) {
    auto filter = TestFilter::compile(o.run_pattern);
    if (auto* why = std::get_if<std::string>(&filter)) {
      std::fprintf(stderr, "error: --run: bad regular expression %s: %s\n", o.run_pattern.c_str(),
                   why->c_str());
      return 2;
    }
    options.select.emplace(std::move(std::get<TestFilter>(filter)));
  }
  return test_command(o.paths, options);
}

// The subcommands whose output is a result the user keeps: a lost write
// fails them (see finish_stdout).
int dispatch(const std::string& command, const Options& o) {
  if (command == "run") return run_or_check(o, true);
  if (command == "check") return run_or_check(o, false);
  if (command == "test") return test(o);
  if (command == "fmt") return fmt_command(o.paths, o.check_only);
  if (command == "new") return new_project(o.name, o.claude_hook);
  if (command == "explain") return explain_command(o.explain);
  return py_add(o);  // the one left: py add
}

}  // namespace

int main(int argc, char** argv) {
  ignore_write_signals();
  CLI::App app{"the kelvo language", "kelvo"};
  Options o;
  define(app, o);
  std::vector<std::string> respelled;
  respelled.reserve(argc);
  accept_single_dash_run(argc, argv, respelled);
  const int kelvo_words = kelvo_word_count(argc, argv);
  try {
    app.parse(kelvo_words, argv);
    require_subcommand(app);
    if (const CLI::App* py = app.get_subcommand("py"); py->parsed()) require_subcommand(*py);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  for (int i = kelvo_words; i < argc; ++i) o.args.push_back(argv[i]);
  for (std::string& a : o.args) a = utf8::sanitize(a);

  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "lsp") return lsp_command();
  if (command == "repl") {
    repl::run();
    return 0;
  }
  return finish_stdout(dispatch(command, o));
}
