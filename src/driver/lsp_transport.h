// The framing of the language server protocol: each message is a header
// block with a Content-Length, a blank line, then that many bytes of JSON.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

namespace kelvo::lsp {

// The largest message body taken; a longer one is read past and dropped.
inline constexpr size_t kMaxBody = size_t{64} << 20;

struct Incoming {
  bool framed = false;  // false: the headers had no usable Content-Length
  std::string body;
};

// The next message from `in`, or nothing at the end of the input. A header
// block without a usable length, or one announcing a body too large, gives
// an unframed message with no body.
std::optional<Incoming> read_message(std::FILE* in);

// Writes one framed message and flushes.
void write_message(std::FILE* out, const std::string& body);

}  // namespace kelvo::lsp
