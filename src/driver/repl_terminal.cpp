#include "driver/repl_terminal.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/dynlib.h"

namespace kelvo::repl {

namespace {

constexpr int kHistoryEntries = 1000;

// The line editor is loaded when a session at a terminal starts: a program
// run never needs it, and linking it in would map it and the libraries it
// depends on at the start of every run.
struct EditApi {
  decltype(&readline) read;
  decltype(&rl_completion_matches) completion_matches;
  decltype(&using_history) use_history;
  decltype(&stifle_history) stifle;
  decltype(&read_history) read_file;
  decltype(&add_history) add;
  decltype(&write_history) write_file;
  decltype(&rl_readline_name) readline_name;
  decltype(&rl_instream) instream;
  decltype(&rl_outstream) outstream;
  decltype(&rl_catch_signals) catch_signals;
  decltype(&rl_getc_function) getc_function;
  decltype(&rl_attempted_completion_function) attempted_completion_function;
  decltype(&rl_attempted_completion_over) attempted_completion_over;
  decltype(&rl_completer_word_break_characters) completer_word_breaks;
  decltype(&rl_basic_word_break_characters) basic_word_breaks;
  decltype(&rl_completion_append_character) completion_append_character;
};

const EditApi& load_editor() {
  static EditApi api;
  const char* const file = "libedit.so.2";  // the name its ABI has carried since 2.0
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  const bool ok = lib && bind_symbol(lib, api.read, "readline") &&
                  bind_symbol(lib, api.completion_matches, "rl_completion_matches") &&
                  bind_symbol(lib, api.use_history, "using_history") &&
                  bind_symbol(lib, api.stifle, "stifle_history") &&
                  bind_symbol(lib, api.read_file, "read_history") &&
                  bind_symbol(lib, api.add, "add_history") &&
                  bind_symbol(lib, api.write_file, "write_history") &&
                  bind_symbol(lib, api.readline_name, "rl_readline_name") &&
                  bind_symbol(lib, api.instream, "rl_instream") &&
                  bind_symbol(lib, api.outstream, "rl_outstream") &&
                  bind_symbol(lib, api.catch_signals, "rl_catch_signals") &&
                  bind_symbol(lib, api.getc_function, "rl_getc_function") &&
                  bind_symbol(lib, api.attempted_completion_function,
                       "rl_attempted_completion_function") &&
                  bind_symbol(lib, api.attempted_completion_over, "rl_attempted_completion_over") &&
                  bind_symbol(lib, api.completer_word_breaks, "rl_completer_word_break_characters") &&
                  bind_symbol(lib, api.basic_word_breaks, "rl_basic_word_break_characters") &&
                  bind_symbol(lib, api.completion_append_character, "rl_completion_append_character");
  if (!ok) {
    std::fprintf(stderr, "kelvo: cannot load the line editor %s\n", file);
    std::exit(70);
  }
  return api;
}

const EditApi& editor() {
  static const EditApi& api = load_editor();
  return api;
}

// Completion breaks words at white space and operators, not at dots, so
// that a module's members complete after its name.
char kWordBreaks[] = " \t\n\"\\'`@$><=;|&{}()[],+-*/%!:";

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// Reads one key for the line editor. A Ctrl-C interrupts the read and ends
// the line; any other interruption is retried.
int read_key(FILE* in) {
  unsigned char c;
  for (;;) {
    const ssize_t n = read(fileno(in), &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR && !interrupted) continue;
    return EOF;
  }
}

Session* completing = nullptr;
std::vector<std::string> matches;
size_t next_match = 0;

char* next_completion(const char* text, int state) {
  if (state == 0) {
    next_match = 0;
    try {
      matches = completing->completions(text);
    } catch (...) {
      matches.clear();
    }
  }
  if (next_match >= matches.size()) return nullptr;
  return strdup(matches[next_match++].c_str());
}

char** complete(const char* text, int, int) {
  *editor().attempted_completion_over = 1;  // never fall back to file names
  return editor().completion_matches(text, next_completion);
}

struct Line {
  enum Kind { Text, Interrupted, End } kind;
  std::string text;
};

// Reads one line with the editor; Ctrl-C meanwhile abandons what is being
// typed, and is the session's again when the line is read.
Line read_line(const char* prompt) {
  struct sigaction on = {}, old = {};
  on.sa_handler = on_interrupt;  // no SA_RESTART: the read must return
  sigemptyset(&on.sa_mask);
  interrupted = 0;
  sigaction(SIGINT, &on, &old);
  char* got = editor().read(prompt);
  sigaction(SIGINT, &old, nullptr);
  Line line{Line::Text, got ? got : ""};
  std::free(got);
  if (interrupted) line.kind = Line::Interrupted;
  else if (!got) line.kind = Line::End;
  return line;
}

}  // namespace

int open_brackets(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '(': case '[': case '{':
        ++depth;
        break;
      case ')': case ']': case '}':
        --depth;
        break;
      case '"':
        for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
          if (text[i] == '\\') ++i;
        break;
      case '/':
        if (i + 1 < text.size() && text[i + 1] == '/')
          while (i < text.size() && text[i] != '\n') ++i;
        break;
      default:
        break;
    }
  }
  return depth;
}

std::optional<std::string> history_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/kelvo/history";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/state/kelvo/history";
  return std::nullopt;
}

Terminal::Terminal(Session& session) : history_file_(history_path()) {
  completing = &session;
  const EditApi& ed = editor();
  *ed.readline_name = "kelvo";
  *ed.instream = stdin;
  *ed.outstream = stderr;  // prompts and editing stay off standard output
  *ed.catch_signals = 0;
  *ed.getc_function = read_key;
  *ed.attempted_completion_function = complete;
  *ed.completer_word_breaks = kWordBreaks;
  *ed.basic_word_breaks = kWordBreaks;
  *ed.completion_append_character = '\0';
  ed.use_history();
  ed.stifle(kHistoryEntries);
  if (history_file_) ed.read_file(history_file_->c_str());
}

Terminal::~Terminal() { completing = nullptr; }

std::optional<std::string> Terminal::read_entry() {
  for (;;) {
    std::string entry;
    bool first = true;
    for (;;) {
      Line line = read_line(first ? "> " : "... ");
      if (line.kind == Line::End) {
        std::fputs("\n", stderr);
        return std::nullopt;
      }
      if (line.kind == Line::Interrupted) {
        std::fputs("\n", stderr);
        break;
      }
      if (!line.text.empty()) editor().add(line.text.c_str());
      if (!first) entry += '\n';
      entry += line.text;
      first = false;
      if (open_brackets(entry) <= 0) {
        save_history();
        return entry;
      }
    }
  }
}

void Terminal::save_history() {
  if (!history_file_) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*history_file_).parent_path(), ec);
  // What was typed may hold secrets (tokens, passwords passed to Python), so
  // the file is its owner's alone, as shells keep theirs; the editor library
  // would create it readable by everyone. A file an older session left open
  // to others is closed up too.
  int fd = ::open(history_file_->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
  editor().write_file(history_file_->c_str());
}

}  // namespace kelvo::repl
