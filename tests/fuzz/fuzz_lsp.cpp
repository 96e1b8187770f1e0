// The language server over a byte stream of messages: framing, JSON,
// document edits and every request, with no file read but what the stream
// sends.
#include <cstdio>
#include <string_view>

#include "driver/lsp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  kelvo::lsp::Reader in(std::string_view(reinterpret_cast<const char*>(data), size));
  kelvo::lsp_serve(in, sink, false);
  return 0;
}
