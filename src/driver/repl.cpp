#include "driver/repl.h"

#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/fileio.h"
#include "base/text.h"
#include "driver/panic.h"
#include "driver/pipeline.h"
#include "driver/repl_session.h"
#include "driver/repl_terminal.h"

namespace kelvo::repl {

namespace {

constexpr const char* kBanner = "kelvo repl (v1: unchecked). ctrl-d to exit.\n";

// An entry is bounded as a source file is: a longer one would take many
// times its size to parse, and is refused.
void refuse_long_entry() {
  std::fprintf(stderr, "error: line is longer than %zu MiB\n", kMaxSourceBytes >> 20);
  std::fflush(stderr);
}

bool too_long(std::string_view entry) {
  if (entry.size() <= kMaxSourceBytes) return false;
  refuse_long_entry();
  return true;
}

// One line of piped input, without its line feed; nothing at the end of
// input or on a read error. A line over the bound is refused, and the rest
// of it read past without being kept. The builtin input() reads the same
// stream.
std::optional<std::string> read_piped() {
  std::fputs("> ", stderr);
  std::fflush(stderr);
  std::string line;
  LineRead got = read_line(stdin, line, kMaxSourceBytes);
  if (got != LineRead::TooLong) {
    if (got != LineRead::Line) return std::nullopt;
    return line;
  }
  refuse_long_entry();
  while (got == LineRead::TooLong) got = read_line(stdin, line, kMaxSourceBytes);
  if (got != LineRead::Line) return std::nullopt;
  return std::string();
}

// Runs one entry; a breakdown of the interpreter is reported and the
// session goes on with what the entry changed before it.
void run_guarded(Session& session, std::string_view entry) {
  try {
    session.entry(entry);
  } catch (...) {
    std::fprintf(stderr, "error: %s\n", kInternalPanic);
    std::fflush(stderr);
  }
}

template <class Read>
void loop(Session& session, Read read) {
  while (std::optional<std::string> text = read()) {
    const std::string_view entry = trim_space(*text);
    if (!entry.empty() && !too_long(entry)) run_guarded(session, entry);
    session.flush_output();
  }
}

void session_main() {
  // This thread alone takes Ctrl-C: the line editor catches it while a
  // line is read; while an entry runs, at a terminal it abandons the entry,
  // and otherwise it ends the process as usual.
  sigset_t sigint;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &sigint, nullptr);
  Session session;
  if (!isatty(STDIN_FILENO)) return loop(session, read_piped);
  // The line editor decodes what is typed by the locale's character set.
  std::setlocale(LC_CTYPE, "");
  session.interrupt_on_ctrl_c();
  Terminal terminal(session);
  loop(session, [&] { return terminal.read_entry(); });
}

}  // namespace

void run() {
  std::fputs(kBanner, stderr);
  std::fflush(stderr);
  sigset_t sigint, old;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint, &old);
  on_interp_thread([] {
    session_main();
    return RunResult::success();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace kelvo::repl
