// The HTTP client's response parsing: every input is the whole response a
// server on 127.0.0.1 writes back (then closing the connection) to a GET,
// or, when the input starts with "S", to a streamed POST whose lines are
// bounded by a small limit. Every exchange ends within its deadline as a
// reply or an error text, never a crash, and what reaches the program
// keeps the promises: a body within its limit and valid UTF-8, header
// names in lower case and values of visible characters, streamed lines
// without line ends, within the limit, valid UTF-8.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "../support/loopback_server.h"
#include "base/utf8.h"
#include "runtime/ctx_inner.h"
#include "stdlib/http_client.h"

namespace {

using kelvo::testing::LoopbackServer;

constexpr size_t kStreamLimit = 4096;

std::mutex response_mu;
std::string response;

LoopbackServer& server() {
  static LoopbackServer s([](int fd) {
    std::string bytes;
    {
      std::lock_guard lock(response_mu);
      bytes = response;
    }
    LoopbackServer::send_all(fd, bytes);
  });
  return s;
}

void check_reply(const kelvo::http::Reply& r, bool streamed) {
  if (!kelvo::utf8::valid(r.body)) std::abort();
  if (r.body.size() > (streamed ? 0 : kelvo::http::kBodyLimit)) std::abort();
  for (const auto& [name, value] : r.headers) {
    for (char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (kelvo::http::visible_value(value) != value) std::abort();
  }
}

}  // namespace

// A proxy named by the environment would carry the requests off the
// machine; they go straight to the loopback server.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool streamed = !input.empty() && input[0] == 'S';
  if (streamed) input.remove_prefix(1);
  {
    std::lock_guard lock(response_mu);
    response.assign(input);
  }
  kelvo::http::Exchange ex;
  ex.url = server().url() + "/";
  ex.method = streamed ? "POST" : "GET";
  ex.send_body = streamed;
  ex.body = "q";
  ex.time_limit = std::chrono::milliseconds(2000);
  ex.stream_limit = kStreamLimit;
  kelvo::CtxInner ctx;
  ctx.deadline = kelvo::CtxInner::Clock::now() + ex.time_limit;
  size_t delivered = 0;
  const kelvo::http::LineSink sink = [&](std::string line) {
    if (line.find('\n') != std::string::npos || !kelvo::utf8::valid(line)) std::abort();
    delivered += line.size() + 1;
    if (delivered > kStreamLimit) std::abort();
  };
  const auto start = std::chrono::steady_clock::now();
  auto out = kelvo::http::exchange(ex, ctx, streamed ? &sink : nullptr);
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) std::abort();
  if (auto* r = std::get_if<kelvo::http::Reply>(&out)) check_reply(*r, streamed);
  return 0;
}
