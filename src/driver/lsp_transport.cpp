// A malformed header block must not cost the messages after it: its body,
// whose length is unknown, would otherwise be read as the next header.
// Bodies are JSON, so the value that follows such a block is read to its
// closing bracket and handed back unframed; the caller answers a request
// in it with an error and the stream stays in step.
#include "driver/lsp_transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvo::lsp {

namespace {

constexpr size_t kMaxHeaderLine = 4096;

// The characters of a header name (an HTTP token).
bool name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= ' ' || u >= 0x7F) return false;
  for (const char d : std::string_view("\"(),/:;<=>?@[\\]{}"))
    if (c == d) return false;
  return true;
}

bool is_content_length(std::string_view name) {
  static constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A plain decimal length: digits only, no sign, no base prefix, and no
// wrap past 64 bits.
std::optional<unsigned long long> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned long long n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10ull, &n) ||
        __builtin_add_overflow(n, static_cast<unsigned long long>(c - '0'), &n))
      return std::nullopt;
  }
  return n;
}

// The header block's state as its lines arrive.
struct Headers {
  bool any = false;
  bool bad = false;
  std::optional<unsigned long long> length;

  void add(std::string_view line) {
    any = true;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      bad = true;
      return;
    }
    const std::string_view name = line.substr(0, colon);
    for (const char c : name)
      if (!name_char(c)) bad = true;
    if (bad || !is_content_length(name)) return;
    const auto n = decimal(trim(line.substr(colon + 1)));
    if (!n || (length && *length != *n)) bad = true;
    length = n;
  }
};

}  // namespace

bool Reader::fill() {
  if (fd_ < 0) return false;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

int Reader::peek() {
  if (pos_ == buf_.size() && !fill()) return EOF;
  return static_cast<unsigned char>(buf_[pos_]);
}

int Reader::get() {
  const int c = peek();
  if (c != EOF) ++pos_;
  return c;
}

bool Reader::idle() {
  if (pos_ < buf_.size()) return false;
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::optional<std::string> Reader::line(bool& bad) {
  std::string out;
  int c = get();
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = get()) {
    if (c == '\0' || out.size() >= kMaxHeaderLine)
      bad = true;
    else
      out += static_cast<char>(c);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

std::string Reader::skip_json() {
  std::string out;
  const int first = peek();
  if (first != '{' && first != '[') return out;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (int c = get(); c != EOF; c = get()) {
    if (out.size() <= kMaxBody) out += static_cast<char>(c);
    if (escaped) {
      escaped = false;
    } else if (in_string) {
      escaped = c == '\\';
      in_string = c != '"';
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return out.size() <= kMaxBody ? out : std::string();
}

bool Reader::skip(unsigned long long n) {
  while (n > 0) {
    if (pos_ == buf_.size() && !fill()) return false;
    const size_t step = static_cast<size_t>(std::min<unsigned long long>(n, buf_.size() - pos_));
    pos_ += step;
    n -= step;
  }
  return true;
}

std::optional<Incoming> Reader::next() {
  Headers headers;
  while (true) {
    bool bad = false;
    auto text = line(bad);
    if (!text) return std::nullopt;
    if (bad) {
      headers.any = headers.bad = true;
      continue;
    }
    if (text->empty()) {
      if (headers.any) break;
      continue;  // stray blank lines between messages
    }
    headers.add(*text);
  }
  Incoming msg;
  if (headers.bad || !headers.length) {
    msg.body = skip_json();
    return msg;
  }
  const unsigned long long length = *headers.length;
  if (length > kMaxBody) {
    if (!skip(length)) return std::nullopt;
    return msg;
  }
  while (buf_.size() - pos_ < length)
    if (!fill()) return std::nullopt;
  msg.body = buf_.substr(pos_, length);
  pos_ += length;
  msg.framed = true;
  return msg;
}

void write_message(std::FILE* out, const std::string& body) {
  std::fprintf(out, "Content-Length: %zu\r\n\r\n", body.size());
  std::fwrite(body.data(), 1, body.size(), out);
  std::fflush(out);
}

}  // namespace kelvo::lsp
