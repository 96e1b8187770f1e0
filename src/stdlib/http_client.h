// The HTTP transport under the `http` module, on libcurl. One exchange is
// one request and its whole response; this layer knows nothing of values,
// so the module above only translates.
//
// Each thread keeps a few libcurl multi handles to spare their set-up, but
// every request has an easy handle and a connection of its own, and the
// cookie engine is never switched on: headers, cookies and credentials
// never carry over from one request to the next. (A reset easy handle is
// not fresh enough: libcurl keeps the last header of the previous response
// in it, and a response whose first header line is a folded continuation
// then writes to that freed header.)
//
// The wait for the network is a poll that also watches the Ctrl-C wake-up
// descriptor when the request's handle carries the interrupt flag, so a
// request made with such a handle ends at once when Ctrl-C arrives.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo {
struct CtxInner;
}

namespace kelvo::http {

// Header names and values in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Exchange {
  std::string method;
  std::string url;
  Headers headers;
  bool send_body = false;
  std::string body;
  bool follow_redirects = false;
  std::chrono::milliseconds time_limit{0};
  // With a sink: the longest line, and the most text (each line and its
  // line feed) delivered in all; past either the exchange fails.
  size_t stream_limit = static_cast<size_t>(-1);
};

struct Reply {
  long status = 0;
  Headers headers;  // lower-case names, each once, in first-seen order
  std::string body;
};

// Receives each line of a streamed body as soon as it is complete, without
// its line end. It runs outside libcurl, so it may raise a fault (which ends
// the exchange and propagates) or make requests of its own.
using LineSink = std::function<void(std::string line)>;

// The largest body an exchange without a sink reads.
constexpr size_t kBodyLimit = 10 * 1024 * 1024;

// Sends the request and reads the response. The reply, or the description
// of what failed: an invalid request, the transport's own description, a
// body over the limit or not UTF-8, a response whose length is ambiguous
// (conflicting or unreadable Content-Length headers), or the handle's error
// ("interrupted", "deadline exceeded") when it ended the exchange, also
// between two lines of a streamed body. With a sink the body is handed
// over line by line within the exchange's stream limit, and the reply's
// body stays empty.
std::variant<Reply, std::string> exchange(const Exchange& ex, const CtxInner& ctx,
                                          const LineSink* sink = nullptr);

// Whether a header name is a valid HTTP field name, and a value holds no
// control character other than tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// A response header value as programs see it: the text when every byte is
// visible ASCII, space or tab, otherwise the empty string.
std::string visible_value(std::string_view raw);

}  // namespace kelvo::http
