#include "stdlib/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/loopback_server.h"
#include "runtime/ctx_inner.h"

namespace kelvo::http {
namespace {

using kelvo::testing::LoopbackServer;
using namespace std::chrono_literals;

// A proxy named by the environment would take the requests away from the
// loopback server.
const bool kNoProxy = [] {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  return true;
}();

std::variant<Reply, std::string> fetch(const std::string& url, const CtxInner& ctx,
                                       const LineSink* sink = nullptr, size_t limit = 0) {
  Exchange ex;
  ex.method = sink ? "POST" : "GET";
  ex.send_body = sink != nullptr;
  ex.body = "q";
  ex.url = url;
  ex.time_limit = 10s;
  if (limit) ex.stream_limit = limit;
  return exchange(ex, ctx, sink);
}

std::string error_of(const std::variant<Reply, std::string>& r) {
  const auto* why = std::get_if<std::string>(&r);
  return why ? *why
             : "status " + std::to_string(std::get<Reply>(r).status) + ", body " +
                   std::get<Reply>(r).body;
}

// A body is only whole when its length is unambiguous: two different
// lengths, or one that no 64-bit count holds, make the response an error.
TEST(HttpClient, AmbiguousContentLengthIsAnError) {
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Length: 5\r\nContent-Length: 3\r\n",
       "response has conflicting Content-Length headers"},
      {"Content-Length: 3\r\nContent-Length: 5\r\n",
       "response has conflicting Content-Length headers"},
      {"Content-Length: 5, 3\r\n", "response has an invalid Content-Length"},
      {"Content-Length: 99999999999999999999\r\n", "response has an invalid Content-Length"},
      {"Content-Length: 9223372036854775808\r\n", "response has an invalid Content-Length"},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "status 200, body hello"},
      {"Content-Length: 5, 05\r\n", "status 200, body hello"},
  };
  for (const auto& c : cases) {
    const std::string& headers = c.first;
    LoopbackServer server([&headers](int fd) {
      LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\n" + headers + "\r\nhello");
    });
    CtxInner ctx;
    EXPECT_EQ(error_of(fetch(server.url() + "/", ctx)), c.second) << headers;
  }
}

// A streamed line without end, or lines without end, stop at the stream's
// limit instead of growing the client's memory until it runs out.
TEST(HttpClient, StreamStopsAtItsLimit) {
  constexpr size_t kLimit = 1 << 20;
  const std::pair<std::string, std::string> cases[] = {
      {std::string(65536, 'x'), "response line longer than 1048576 bytes"},
      {std::string(65536, '\n'), "response body larger than 1048576 bytes"},
      {[] {
         std::string s;
         while (s.size() < 65536) s += "line\r\n";
         return s;
       }(),
       "response body larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const std::string& block = c.first;
    LoopbackServer server([&block](int fd) {
      if (!LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
      while (LoopbackServer::send_all(fd, block)) {
      }
    });
    size_t delivered = 0;
    const LineSink sink = [&](std::string line) { delivered += line.size() + 1; };
    CtxInner ctx;
    EXPECT_EQ(error_of(fetch(server.url() + "/", ctx, &sink, kLimit)), c.second);
    EXPECT_LE(delivered, kLimit);
  }
  // A body of exactly the limit is whole.
  LoopbackServer server([](int fd) {
    LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc\r\ndefg\n");
  });
  std::string got;
  const LineSink sink = [&](std::string line) { got += line + "\n"; };
  CtxInner ctx;
  EXPECT_EQ(error_of(fetch(server.url() + "/", ctx, &sink, 9)), "status 200, body ");
  EXPECT_EQ(got, "abc\ndefg\n");
}

// Lines that arrived together are not all handed over once the deadline
// has passed: a slow callback cannot carry the stream past it.
TEST(HttpClient, DeadlineEndsAStreamBetweenLines) {
  LoopbackServer server([](int fd) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "z\n";
    if (!LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + lines))
      return;
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  });
  CtxInner ctx;
  ctx.deadline = CtxInner::Clock::now() + 500ms;
  size_t lines = 0;
  const LineSink sink = [&](std::string) {
    ++lines;
    std::this_thread::sleep_for(1ms);
  };
  const auto start = std::chrono::steady_clock::now();
  Exchange ex;
  ex.method = "POST";
  ex.send_body = true;
  ex.url = server.url() + "/";
  ex.time_limit = 500ms;
  EXPECT_EQ(error_of(exchange(ex, ctx, &sink)), "deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace kelvo::http
