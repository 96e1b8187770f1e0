// A small HTTP server on 127.0.0.1 with an ephemeral port, for the HTTP
// client's unit tests and fuzz target: one thread takes one connection at a
// time, reads the request (head and Content-Length body), lets `respond`
// write whatever it likes on the socket, and closes it. Nothing is parsed
// beyond what finding the end of the request needs, so the response may be
// any bytes at all.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kelvo::testing {

class LoopbackServer {
 public:
  // Writes the response on the connected socket.
  using Respond = std::function<void(int fd)>;

  explicit LoopbackServer(Respond respond) : respond_(std::move(respond)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Writes all of `data`; false once the client has gone.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  // Waits for `fd` to be readable, or the server to stop; false then.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    return ::poll(fds, 2, timeout_ms) > 0 && (fds[0].revents != 0) && !stop_;
  }

  // Reads the request's head and as much of its body as it announces, so
  // closing the socket never resets a request the client is still sending.
  void read_request(int fd) {
    std::string seen;
    size_t body_left = 0;
    bool head_done = false;
    char buf[4096];
    while (!head_done || body_left > 0) {
      if (!wait_readable(fd, 2000)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (head_done) {
        body_left -= std::min(body_left, static_cast<size_t>(n));
        continue;
      }
      seen.append(buf, static_cast<size_t>(n));
      const size_t end = seen.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_done = true;
      const size_t at = seen.find("Content-Length: ");
      if (at != std::string::npos && at < end)
        body_left = std::strtoull(seen.c_str() + at + 16, nullptr, 10);
      body_left -= std::min(body_left, seen.size() - end - 4);
    }
  }

  void serve() {
    while (!stop_) {
      if (!wait_readable(listen_fd_, -1)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      read_request(fd);
      if (!stop_) respond_(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  Respond respond_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kelvo::testing
