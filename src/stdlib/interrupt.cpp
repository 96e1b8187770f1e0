#include "stdlib/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kelvo::interrupt {

namespace {

std::atomic<bool> g_flag{false};
// The flag counts presses only once someone asked for it: a session that
// takes Ctrl-C for itself must not leave later handles interrupted.
std::atomic<bool> g_flag_wanted{false};
std::atomic<PressHook> g_press{nullptr};
static_assert(std::atomic<PressHook>::is_always_lock_free);
// Written once before the handler is installed, read by the handler.
volatile int g_pipe_write = -1;
int g_pipe_read = -1;
int g_wake = -1;

void on_sigint(int) {
  const int saved = errno;
  if (PressHook hook = g_press.load(std::memory_order_relaxed)) hook();
  const char byte = 1;
  // A full pipe means a wake-up is already pending: nothing is lost.
  [[maybe_unused]] ssize_t n = ::write(g_pipe_write, &byte, 1);
  errno = saved;
}

void* ctrl_c_thread(void*) {
  for (;;) {
    char buf[64];
    const ssize_t n = ::read(g_pipe_read, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    if (g_flag_wanted.load(std::memory_order_relaxed) &&
        !g_flag.exchange(true, std::memory_order_relaxed)) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(g_wake, &one, sizeof one);
    }
  }
}

bool start_thread() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // The thread starts with every signal blocked: signals stay with the
  // program's own threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t t;
  const bool ok = pthread_create(&t, &attr, ctrl_c_thread, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (ok) pthread_setname_np(t, "ctrl-c");
  return ok;
}

void install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_pipe_read = fds[0];
  g_pipe_write = fds[1];
  g_wake = ::eventfd(0, EFD_CLOEXEC);
  if (g_wake < 0 || !start_thread()) return;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

std::once_flag g_installed;

}  // namespace

const std::atomic<bool>& flag() {
  std::call_once(g_installed, install);
  g_flag_wanted.store(true, std::memory_order_relaxed);
  return g_flag;
}

void on_every_press(PressHook hook) {
  g_press.store(hook, std::memory_order_relaxed);
  std::call_once(g_installed, install);
}

int wake_fd() { return g_wake; }

}  // namespace kelvo::interrupt
