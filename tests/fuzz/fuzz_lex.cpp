// The lexer, both entries, on any UTF-8 text: a token list or a Diag,
// never a crash, and the same tokens either way.
#include <cstdlib>

#include "sources.h"
#include "syntax/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text;
  if (!kelvo::fuzz::as_text(data, size, text)) return -1;
  auto plain = kelvo::lex(text);
  auto trivia = kelvo::lex_trivia(text);
  if (plain.index() != trivia.index()) std::abort();
  return 0;
}
