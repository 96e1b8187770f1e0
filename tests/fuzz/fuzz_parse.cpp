// The parser on any UTF-8 text: a tree (which the dump then walks) or a
// Diag, never a crash or a stack overflow.
#include "sources.h"
#include "syntax/ast_dump.h"
#include "syntax/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text;
  if (!kelvo::fuzz::as_text(data, size, text)) return -1;
  auto parsed = kelvo::parse(text);
  if (auto* p = std::get_if<kelvo::Program>(&parsed)) (void)kelvo::dump(*p);
  return 0;
}
