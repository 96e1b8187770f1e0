// The framing of the language server protocol: each message is a header
// block with a Content-Length, a blank line, then that many bytes of JSON.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::lsp {

// The largest message body taken; a longer one is read past and dropped.
inline constexpr size_t kMaxBody = size_t{64} << 20;

struct Incoming {
  // false: the header block had no usable length (none, two that differ,
  // one that is not a plain decimal number or beyond 64 bits, a malformed
  // header line); `body` then holds the JSON text that followed it, read
  // to its end so the next message starts clean, or nothing.
  bool framed = false;
  std::string body;
};

// Reads messages from a file descriptor, or from fixed bytes.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  explicit Reader(std::string_view bytes) : buf_(bytes) {}

  // The next message, or nothing at the end of the input.
  std::optional<Incoming> next();

  // Nothing is buffered and nothing more can be read without waiting:
  // the sender has stopped for now.
  bool idle();

 private:
  int get();
  int peek();
  bool fill();
  // A header line without its line ending, or nothing at the end of the
  // input; `bad` is set for a line too long or holding a NUL.
  std::optional<std::string> line(bool& bad);
  // The JSON value that starts here, read to its end (kept while short
  // enough); nothing is read unless it starts with a brace or bracket.
  std::string skip_json();
  // Reads past `n` bytes; false at the end of the input.
  bool skip(unsigned long long n);

  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
};

// Writes one framed message and flushes.
void write_message(std::FILE* out, const std::string& body);

}  // namespace kelvo::lsp
