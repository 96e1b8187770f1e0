// kelvo: the main tool. Parses the command line into one of nine
// subcommands and hands each to the part of the system that does the work.
// Exit codes: 0 success, 1 a failure of the work, 2 a malformed command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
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
  std::string run_spelling = "--run";  // the filter's name as written, for its error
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

  // Rewritten to --help before parsing (see help_as_flag); parsed only when
  // its own help is asked for.
  app.add_subcommand("help", "Show the help of kelvo, or of a command (kelvo help py add)")
      ->add_option("COMMAND", "The command, and the subcommand of py")
      ->expected(0, 2);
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
// as a name: after `test`, the word becomes `--run`, and its errors name it
// as written.
void accept_single_dash_run(std::vector<std::string>& words, Options& o) {
  size_t i = 1;
  while (i < words.size() && words[i].starts_with('-')) ++i;
  if (i == words.size() || words[i] != "test") return;
  for (++i; i < words.size(); ++i) {
    std::string& w = words[i];
    if (w == "--") return;
    if (w == "-run" || w.starts_with("-run=")) {
      w.insert(0, 1, '-');
      o.run_spelling = "-run";
    }
  }
}

// The number of single-character edits that turn one word into the other.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replaced = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, replaced});
    }
  }
  return row[b.size()];
}

std::vector<const CLI::App*> commands_of(const CLI::App& level) {
  return level.get_subcommands(std::function<bool(const CLI::App*)>{});
}

// The message for a word where a command of `level` belongs and that names
// none: the commands there, and the one closest to what was typed (of
// those equally close, the one that begins most like it).
std::string unknown_command(const CLI::App& level, const std::string& path,
                            const std::string& word) {
  const auto commands = commands_of(level);
  const CLI::App* closest = nullptr;
  size_t width = 0;
  std::pair<size_t, std::ptrdiff_t> best{SIZE_MAX, 0};  // the distance, less the shared start
  for (const CLI::App* c : commands) {
    const std::string& name = c->get_name();
    width = std::max(width, name.size());
    const auto shared = std::mismatch(word.begin(), word.end(), name.begin(), name.end());
    const std::pair<size_t, std::ptrdiff_t> score{edit_distance(word, name),
                                                  name.begin() - shared.second};
    if (score < best) {
      best = score;
      closest = c;
    }
  }
  std::string text = "error: unknown command " + path + word;
  if (closest) text += " (did you mean " + path + closest->get_name() + "?)";
  text += "\nthe commands are:\n";
  for (const CLI::App* c : commands) {
    text += "  " + path + c->get_name() + std::string(width - c->get_name().size() + 2, ' ');
    text += c->get_description() + "\n";
  }
  return text;
}

// Follows the command words down the command tree, skipping options; the
// message for the first word that names no command, if any. Where the
// words end or reach a command without commands of its own, the rest is
// that command's to parse.
std::optional<std::string> check_commands(const CLI::App& app,
                                          const std::vector<std::string>& words) {
  const CLI::App* level = &app;
  std::string path;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return std::nullopt;
    if (w.size() > 1 && w[0] == '-') continue;
    const CLI::App* next = nullptr;
    for (const CLI::App* c : commands_of(*level))
      if (c->check_name(w)) next = c;
    if (!next) return unknown_command(*level, path, w);
    if (commands_of(*next).empty()) return std::nullopt;
    level = next;
    path += w + " ";
  }
  return std::nullopt;
}

// `kelvo help [COMMAND...]` asks for what `--help` after those commands
// shows: the words are rewritten to that request, unless they ask for the
// help of `help` itself.
void help_as_flag(std::vector<std::string>& words) {
  size_t i = 1;
  while (i < words.size() && words[i].starts_with('-')) ++i;
  if (i == words.size() || words[i] != "help") return;
  if (std::find_if(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(),
                   [](const std::string& w) { return w == "-h" || w == "--help"; }) != words.end())
    return;
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
  std::erase_if(words, [](const std::string& w) { return w.starts_with('-'); });
  words.push_back("--help");
}

int test(const Options& o) {
  TestOptions options;
  options.jobs = o.jobs;
  options.style = ReportStyle{o.verbose, !o.json && colour_wanted(), o.json};
  if (!o.run_pattern.empty()) {
    auto filter = TestFilter::compile(o.run_pattern);
    if (auto* why = std::get_if<std::string>(&filter)) {
      std::fprintf(stderr, "error: %s: bad regular expression %s: %s\n", o.run_spelling.c_str(),
                   o.run_pattern.c_str(), why->c_str());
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
  std::vector<std::string> words(argv, argv + argc);
  accept_single_dash_run(words, o);
  help_as_flag(words);
  if (auto unknown = check_commands(app, words)) {
    std::fputs(unknown->c_str(), stderr);
    return 2;
  }
  std::vector<char*> view;
  for (std::string& w : words) view.push_back(w.data());
  argc = static_cast<int>(view.size());
  argv = view.data();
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
