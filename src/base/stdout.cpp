#include "base/stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kelvo {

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
  if (errno == EPIPE) silence_stdout();
  std::clearerr(stdout);
}

}  // namespace kelvo
