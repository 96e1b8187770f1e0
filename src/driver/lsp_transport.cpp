#include "driver/lsp_transport.h"

#include <cctype>
#include <cstdlib>

namespace kelvo::lsp {

namespace {

// One header line without its line ending; nothing at the end of input.
std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() < 4096) line += static_cast<char>(c);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// The value of a Content-Length header, or -1 for any other line.
long long content_length(const std::string& line) {
  static const std::string kName = "content-length:";
  if (line.size() <= kName.size()) return -1;
  for (size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return -1;
  const char* digits = line.c_str() + kName.size();
  while (*digits == ' ' || *digits == '\t') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  char* end = nullptr;
  const long long n = std::strtoll(digits, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' ? n : -1;
}

bool skip(std::FILE* in, long long n) {
  for (; n > 0; --n)
    if (std::getc(in) == EOF) return false;
  return true;
}

}  // namespace

std::optional<Incoming> read_message(std::FILE* in) {
  long long length = -1;
  bool any = false;
  while (true) {
    auto line = read_line(in);
    if (!line) return std::nullopt;
    if (line->empty()) {
      if (any) break;
      continue;  // stray blank lines between messages
    }
    any = true;
    if (const long long n = content_length(*line); n >= 0) length = n;
  }
  Incoming msg;
  if (length < 0) return msg;
  if (static_cast<unsigned long long>(length) > kMaxBody) {
    if (!skip(in, length)) return std::nullopt;
    return msg;
  }
  msg.body.resize(static_cast<size_t>(length));
  if (std::fread(msg.body.data(), 1, msg.body.size(), in) != msg.body.size()) return std::nullopt;
  msg.framed = true;
  return msg;
}

void write_message(std::FILE* out, const std::string& body) {
  std::fprintf(out, "Content-Length: %zu\r\n\r\n", body.size());
  std::fwrite(body.data(), 1, body.size(), out);
  std::fflush(out);
}

}  // namespace kelvo::lsp
