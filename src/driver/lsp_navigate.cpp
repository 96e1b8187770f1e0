/*
 * Cuts a declaration out of its source text: a struct through its first `}`, anything else to the
 * end of its line, without the last `{` and the blanks before it.
 */
#include "driver/lsp_navigate.h"

#include "driver/lsp_text.h"

namespace kelvo::lsp {

std::string signature(std::string_view text, Span at) {
  size_t start = offset_of(text, at.line - 1, 0);
  const bool is_struct = text.substr(start).starts_with("struct");
  size_t end = is_struct ? text.find('}', start) : text.find('\n', start);
  end = end == std::string_view::npos ? text.size() : end + (is_struct ? 1 : 0);
  std::string sig(text.substr(start, end - start));
  if (!is_struct) {
    if (const size_t brace = sig.rfind('{'); brace != std::string::npos) sig.resize(brace);
    while (!sig.empty() && (sig.back() == ' ' || sig.back() == '\r')) sig.pop_back();
  }
  return sig;
}

}  // namespace kelvo::lsp
