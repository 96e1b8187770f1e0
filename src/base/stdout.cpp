#include "base/stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "base/oserror.h"

namespace kelvo {

namespace {

// The errno of the first lost write, 0 while none was lost.
std::atomic<int> g_lost{0};

// After a failed write or flush of stdout: a closed pipe silences it, any
// other error is remembered.
void note_failure(int err) {
  if (err == EPIPE) {
    silence_stdout();
    return;
  }
  int none = 0;
  g_lost.compare_exchange_strong(none, err != 0 ? err : EIO);
}

}  // namespace

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

void write_stdout(std::string_view s) {
  errno = 0;
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
  if (!std::ferror(stdout)) return;
  // stdio keeps the unwritten bytes and the error; both are dropped so the
  // next write starts clean on the new target.
  note_failure(errno);
  std::clearerr(stdout);
}

int finish_stdout(int code) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    note_failure(errno);
    std::clearerr(stdout);
  }
  const int lost = g_lost.load();
  if (lost == 0) return code;
  std::fprintf(stderr, "error: write stdout: %s\n", os_error_text(lost).c_str());
  return 1;
}

}  // namespace kelvo
