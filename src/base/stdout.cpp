#include "base/stdout.h"

#include <fcntl.h>
#include <poll.h>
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

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

// Written straight to the descriptor, after whatever stdio still holds. A
// descriptor the parent left non-blocking is waited on when full instead
// of losing the rest.
void write_stdout(std::string_view s) {
  if (std::fflush(stdout) != 0) {
    note_failure(errno);
    std::clearerr(stdout);
  }
  while (!s.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    note_failure(n < 0 ? errno : EIO);
    return;
  }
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
