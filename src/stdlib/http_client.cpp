#include "stdlib/http_client.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "base/utf8.h"
#include "runtime/blocking.h"
#include "runtime/ctx_inner.h"
#include "stdlib/curl_api.h"
#include "stdlib/interrupt.h"

namespace kelvo::http {

namespace {

constexpr const char* kUserAgent = "kelvo/0.1";
constexpr long kMaxRedirects = 10;
// How long one wait for the network may last before the loop looks again;
// libcurl shortens it to its own next time-out, Ctrl-C ends it at once.
constexpr int kPollMs = 1000;

constexpr const char* kNotUtf8 = "response body is not valid UTF-8";
constexpr const char* kBadLength = "response has an invalid Content-Length";
constexpr const char* kConflictingLength = "response has conflicting Content-Length headers";

std::string body_too_large(size_t limit) {
  return "response body larger than " + std::to_string(limit) + " bytes";
}

std::string line_too_long(size_t limit) {
  return "response line longer than " + std::to_string(limit) + " bytes";
}

// Only once the library is loaded: every call below comes after a pool
// handed out handles.
const CurlApi& api() { return *curl_api(); }

// ---- handles kept per thread ----

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The handles of one thread that no exchange is using. A callback of a
// streamed body may make a request of its own, so an exchange takes its
// handles out while it runs.
class Pool {
 public:
  ~Pool() {
    for (CURLM* m : free_) api().multi_cleanup(m);
  }
  std::optional<Handles> take() {
    if (!curl_api()) return std::nullopt;
    Handles h{nullptr, api().easy_init()};
    if (!free_.empty()) {
      h.multi = free_.back();
      free_.pop_back();
    } else {
      h.multi = api().multi_init();
    }
    if (h.multi && h.easy) return h;
    if (h.easy) api().easy_cleanup(h.easy);
    if (h.multi) api().multi_cleanup(h.multi);
    return std::nullopt;
  }
  // The easy handle is done with; the multi handle is kept.
  void give(Handles h) {
    api().easy_cleanup(h.easy);
    if (free_.size() < kKept) {
      free_.push_back(h.multi);
    } else {
      api().multi_cleanup(h.multi);
    }
  }

 private:
  static constexpr size_t kKept = 4;
  std::vector<CURLM*> free_;
};

thread_local Pool t_pool;

// The handles of one exchange; on every way out the transfer is detached
// and the easy handle dropped before the multi handle goes back to the
// pool.
class Lease {
 public:
  explicit Lease(Handles h) : h_(h) {}
  ~Lease() {
    if (attached_) api().multi_remove_handle(h_.multi, h_.easy);
    t_pool.give(h_);
    if (headers_) api().slist_free_all(headers_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* easy() const { return h_.easy; }
  CURLM* multi() const { return h_.multi; }
  curl_slist*& headers() { return headers_; }
  bool attach() {
    attached_ = api().multi_add_handle(h_.multi, h_.easy) == CURLM_OK;
    return attached_;
  }

 private:
  Handles h_;
  curl_slist* headers_ = nullptr;
  bool attached_ = false;
};

// ---- what the callbacks collect ----

struct Collected {
  const LineSink* sink = nullptr;
  size_t limit = kBodyLimit;          // with a sink: the exchange's stream limit
  std::string body;                   // the body, or with a sink the part not yet delivered
  size_t scanned = 0;                 // with a sink: the start of `body` holds no line end
  size_t partial = 0;                 // with a sink: the bytes after the last line end
  size_t delivered = 0;               // with a sink: the text handed over, line ends counted
  std::optional<std::string> failed;  // why a callback ended the transfer
  Headers headers;
  std::optional<std::string> length;  // the Content-Length of this response
  bool in_body = false;               // header lines after the body are trailers
};

// The text of a streamed body waits in `body` only until the next turn of
// the transfer loop hands its lines over, but a line without end, or lines
// arriving faster than they are taken, would grow it without bound: the
// line is bounded here, and so is the text waiting (each line of it will
// count against the limit with at least half its bytes, "\r\n" being the
// longest line end).
std::optional<std::string> stream_overflow(Collected& c, const char* data, size_t len) {
  const auto* last = static_cast<const char*>(::memrchr(data, '\n', len));
  c.partial = last ? len - static_cast<size_t>(last - data) - 1 : c.partial + len;
  // One byte more for a "\r" that the line end will drop.
  if (c.partial > c.limit + 1) return line_too_long(c.limit);
  const size_t waiting = (c.body.size() + len) / 2;
  if (waiting > 0 && waiting - 1 > c.limit - c.delivered) return body_too_large(c.limit);
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& c = *static_cast<Collected*>(user);
  const size_t len = size * n;
  c.in_body = true;
  if (!c.sink && c.body.size() + len > c.limit) c.failed = body_too_large(c.limit);
  if (c.sink) c.failed = stream_overflow(c, data, len);
  if (c.failed) return 0;
  c.body.append(data, len);
  return len;
}

std::string_view trim_ows(std::string_view s) {
  const auto is_ows = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Whether a Content-Length value is a length that fits 64 bits: a list of
// equal decimal numbers, as a proxy may join repeated headers.
std::optional<std::string> content_length(std::string_view value) {
  std::optional<std::string> length;
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view item = trim_ows(value.substr(0, comma));
    const bool digits = !item.empty() && std::all_of(item.begin(), item.end(), [](char ch) {
      return ch >= '0' && ch <= '9';
    });
    if (!digits) return std::nullopt;
    std::string_view n = item;
    while (n.size() > 1 && n.front() == '0') n.remove_prefix(1);
    if (n.size() > 19 || (n.size() == 19 && n > "9223372036854775807")) return std::nullopt;
    if (length && *length != n) return std::nullopt;
    length = std::string(n);
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

// A body whose length the response states twice, differently, or beyond
// what 64 bits hold, has no trustworthy end: the client would take a
// truncated or overlong body for the whole one.
std::optional<std::string> check_length(Collected& c, std::string_view value) {
  auto length = content_length(value);
  if (!length) return std::string(kBadLength);
  if (c.length && *c.length != *length) return std::string(kConflictingLength);
  c.length = std::move(length);
  return std::nullopt;
}

// One header line. A status line starts a new response (an interim one,
// a redirect, a proxy's answer): only the last response's headers count.
// A repeated name keeps its first position and takes the last value.
void add_header_line(Collected& c, std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    c.headers.clear();
    c.length.reset();
    c.in_body = false;
    return;
  }
  if (c.in_body) return;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  if (!valid_header_name(name)) return;
  std::string key = lower(name);
  if (key == "content-length") c.failed = check_length(c, trim_ows(line.substr(colon + 1)));
  std::string value = visible_value(trim_ows(line.substr(colon + 1)));
  auto it = std::find_if(c.headers.begin(), c.headers.end(),
                         [&](const auto& h) { return h.first == key; });
  if (it != c.headers.end())
    it->second = std::move(value);
  else
    c.headers.emplace_back(std::move(key), std::move(value));
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& c = *static_cast<Collected*>(user);
  add_header_line(c, std::string_view(data, size * n));
  return c.failed ? 0 : size * n;
}

// ---- the request ----

bool is_tchar(unsigned char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

bool valid_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return is_tchar(ch); });
}

bool has_header(const Headers& hs, std::string_view name) {
  return std::any_of(hs.begin(), hs.end(), [&](const auto& h) { return lower(h.first) == name; });
}

// The request's header list. libcurl adds headers of its own; those a
// program did not ask for and that would tell the server something untrue
// are removed: a form content type on every body, and the 100-continue
// handshake that stalls large bodies against servers that do not answer it.
std::optional<std::string> build_headers(const Exchange& ex, curl_slist*& list) {
  for (const auto& [name, value] : ex.headers) {
    if (!valid_header_name(name)) return "invalid header name";
    if (!valid_header_value(value)) return "invalid value for header " + name;
    // libcurl reads "name:" as "remove the header"; "name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = api().slist_append(list, line.c_str());
  }
  if (ex.send_body && !has_header(ex.headers, "content-type"))
    list = api().slist_append(list, "Content-Type:");
  if (!has_header(ex.headers, "expect")) list = api().slist_append(list, "Expect:");
  return std::nullopt;
}

bool has_http_scheme(std::string_view url) {
  const std::string start = lower(url.substr(0, 8));
  return start.starts_with("http://") || start.starts_with("https://");
}

std::optional<std::string> check_request(const Exchange& ex) {
  if (!valid_token(ex.method)) return "invalid method";
  if (ex.url.find('\0') != std::string::npos) return "URL contains a nul byte";
  if (!has_http_scheme(ex.url)) return "URL must begin with http:// or https://";
  return std::nullopt;
}

long limit_ms(std::chrono::milliseconds d) {
  // libcurl reads zero as "no limit": a limit below a millisecond is one.
  return static_cast<long>(std::clamp<int64_t>(d.count(), 1, LONG_MAX));
}

void set_options(Lease& lease, const Exchange& ex, Collected& c, char* errbuf) {
  CURL* h = lease.easy();
  api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api().easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api().easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  api().easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms(ex.time_limit));
  api().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Every request has a connection of its own. A kept-alive connection
  // stalls for the peer's delayed acknowledgement against servers that
  // write a response in two pieces, and nothing can carry over from one
  // request to the next through it.
  api().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (ex.follow_redirects) {
    api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  if (ex.method == "HEAD") {
    api().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (ex.send_body) {
    api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
    api().easy_setopt(h, CURLOPT_POSTFIELDS, ex.body.data());
  }
  // libcurl names the request by what it sends; any other method is named
  // explicitly (a GET with a body, a DELETE with an empty one).
  const char* implied = ex.method == "HEAD" ? "HEAD" : ex.send_body ? "POST" : "GET";
  if (ex.method != implied) api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  api().easy_setopt(h, CURLOPT_HTTPHEADER, lease.headers());
  api().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api().easy_setopt(h, CURLOPT_WRITEDATA, &c);
  api().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  api().easy_setopt(h, CURLOPT_HEADERDATA, &c);
}

// ---- streamed lines ----

// Hands every complete line of the pending text to the sink and keeps the
// rest; why it stopped when a line is not UTF-8, is over the limit or would
// take the text delivered over it, or when the handle's deadline passed
// (the sink may take its time over each line). The text is searched for
// line ends only once however it arrives, and cut once per call, so a
// stream of many short lines or of one long one costs linear time.
std::optional<std::string> deliver_lines(Collected& c, bool at_end, const CtxInner& ctx) {
  size_t start = 0;
  size_t from = c.scanned;
  std::optional<std::string> stop;
  for (;;) {
    size_t nl = c.body.find('\n', from);
    if (nl == std::string::npos) {
      if (!at_end || start == c.body.size()) break;
      nl = c.body.size();
    }
    std::string_view line(c.body.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::valid(line))
      stop = kNotUtf8;
    else if (line.size() > c.limit)
      stop = line_too_long(c.limit);
    else if (line.size() + 1 > c.limit - c.delivered)
      stop = body_too_large(c.limit);
    else if (auto e = ctx.err())
      stop = std::string(*e);
    if (stop) break;
    std::string text(line);
    start = from = std::min(nl + 1, c.body.size());
    c.delivered += text.size() + 1;
    (*c.sink)(std::move(text));
  }
  c.body.erase(0, start);
  c.scanned = c.body.size();
  return stop;
}

// ---- running the exchange ----

std::string failure_text(CURLcode code, const char* errbuf, const Collected& c,
                         const CtxInner& ctx) {
  if (c.failed) return *c.failed;
  if (code == CURLE_OPERATION_TIMEDOUT)
    if (auto e = ctx.err()) return std::string(*e);
  return errbuf[0] ? errbuf : api().easy_strerror(code);
}

// Drives the transfer to its end. The outcome of libcurl, or a failure of
// this side (Ctrl-C, a streamed line that is not UTF-8).
std::variant<CURLcode, std::string> run(Lease& lease, Collected& c, const CtxInner& ctx) {
  const int wake = ctx.sigint ? interrupt::wake_fd() : -1;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = api().multi_perform(lease.multi(), &running); mc != CURLM_OK)
      return std::string(api().multi_strerror(mc));
    if (c.sink)
      if (auto stop = deliver_lines(c, false, ctx)) return std::move(*stop);
    if (running == 0) break;
    // Also the deadline: a server that keeps sending never lets libcurl's
    // own time limit come round on time.
    if (auto e = ctx.err()) return std::string(*e);
    // Every time: a streamed line's callback may have taken the lock.
    blocking::before_blocking();
    curl_waitfd extra{wake, CURL_WAIT_POLLIN, 0};
    const unsigned n = wake >= 0 ? 1 : 0;
    if (CURLMcode mc = api().multi_poll(lease.multi(), n ? &extra : nullptr, n, kPollMs, nullptr);
        mc != CURLM_OK)
      return std::string(api().multi_strerror(mc));
    if (ctx.interrupted()) return std::string(*ctx.err());
  }
  int left = 0;
  while (CURLMsg* m = api().multi_info_read(lease.multi(), &left))
    if (m->msg == CURLMSG_DONE) return m->data.result;
  return std::string("transfer ended without a result");
}

}  // namespace

bool valid_header_name(std::string_view name) { return valid_token(name); }

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string visible_value(std::string_view raw) {
  const bool visible = std::all_of(raw.begin(), raw.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 0x20 && b < 0x7F) || b == '\t';
  });
  return visible ? std::string(raw) : std::string();
}

std::variant<Reply, std::string> exchange(const Exchange& ex, const CtxInner& ctx,
                                          const LineSink* sink) {
  if (auto bad = check_request(ex)) return *bad;
  // What the callbacks write into outlives the lease, which detaches them.
  Collected c;
  c.sink = sink;
  if (sink) c.limit = ex.stream_limit;
  char errbuf[CURL_ERROR_SIZE] = {};
  auto handles = t_pool.take();
  if (!handles) return std::string("cannot start the HTTP client");
  Lease lease(*handles);
  if (auto bad = build_headers(ex, lease.headers())) return *bad;
  set_options(lease, ex, c, errbuf);
  if (!lease.attach()) return std::string("cannot start the HTTP client");
  auto outcome = run(lease, c, ctx);
  if (auto* failed = std::get_if<std::string>(&outcome)) return std::move(*failed);
  const CURLcode code = std::get<CURLcode>(outcome);
  if (code != CURLE_OK) return failure_text(code, errbuf, c, ctx);
  if (sink) {
    if (auto stop = deliver_lines(c, true, ctx)) return std::move(*stop);
  } else if (!utf8::valid(c.body)) {
    return std::string(kNotUtf8);
  }
  Reply r;
  api().easy_getinfo(lease.easy(), CURLINFO_RESPONSE_CODE, &r.status);
  r.headers = std::move(c.headers);
  r.body = std::move(c.body);
  return r;
}

}  // namespace kelvo::http
