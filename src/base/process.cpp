#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <csignal>

extern char** environ;

namespace kelvo {

namespace {

// Closes its descriptor on every path out of `run_child`.
struct Fd {
  int fd = -1;
  ~Fd() { close_now(); }
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// A child that exits without reading all its input must not kill us with
// SIGPIPE: the signal is blocked on this thread while we write, and one
// raised meanwhile is taken off the pending set before unblocking.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

// Feeds the input and reads both output pipes until both reach end of file,
// so a child that fills one pipe while we wait on another cannot block.
// Returns the failure, if any.
std::optional<ProcessFailure> exchange(Fd& in_fd, std::string_view input, Fd& out_fd, Fd& err_fd,
                                       std::string& out, std::string& err) {
  SigpipeBlocked guard;
  std::optional<ProcessFailure> failure;
  char buf[8192];
  if (in_fd.fd >= 0 && input.empty()) in_fd.close_now();
  while (in_fd.fd >= 0 || out_fd.fd >= 0 || err_fd.fd >= 0) {
    pollfd fds[3] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}, {in_fd.fd, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return ProcessFailure{ProcessFailure::Wait, errno};
    }
    Fd* ends[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (ends[i]->fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(ends[i]->fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->close_now();
      }
    }
    if (in_fd.fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in_fd.fd, input.data(), input.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        if (!failure) failure = ProcessFailure{ProcessFailure::Input, errno};
        in_fd.close_now();
      } else if (n > 0) {
        input.remove_prefix(static_cast<size_t>(n));
        if (input.empty()) in_fd.close_now();
      }
    }
  }
  return failure;
}

}  // namespace

std::variant<ProcessOutput, ProcessFailure> run_child(const ProcessRequest& req) {
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || (req.input && !make_pipe(in_r, in_w)))
    return ProcessFailure{ProcessFailure::Start, errno};
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (req.input) {
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (req.dir) posix_spawn_file_actions_addchdir_np(&actions, req.dir->c_str());

  std::vector<char*> args;
  for (const auto& a : req.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // This process ignores SIGPIPE and SIGXFSZ (see base/stdout.h); a child
  // gets the defaults back, as it would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t write_signals;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &write_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return ProcessFailure{ProcessFailure::Start, rc};
  in_r.close_now();
  out_w.close_now();
  err_w.close_now();

  ProcessOutput result;
  auto failure = exchange(in_w, req.input ? *req.input : "", out_r, err_r, result.out, result.err);

  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ProcessFailure{ProcessFailure::Wait, errno};
  }
  if (failure) return *failure;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::variant<ProcessOutput, int> run_process(const std::vector<std::string>& argv) {
  auto run = run_child({argv, std::nullopt, std::nullopt});
  if (auto* f = std::get_if<ProcessFailure>(&run)) return f->err;
  return std::move(std::get<ProcessOutput>(run));
}

}  // namespace kelvo
