// A declaration as hover shows it, read from its source text.
#pragma once
#include <string>
#include <string_view>

#include "base/diag.h"

namespace kelvo::lsp {

// The declaration's first line, up to its body, or its whole text for a
// struct.
std::string signature(std::string_view text, Span at);

}  // namespace kelvo::lsp
