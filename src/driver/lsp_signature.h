// Signature help: the signature of the function whose call the cursor
// stands in (a function of the program, a builtin, a standard member or a
// method), with the parameter the cursor is at.
#pragma once
#include <string>
#include <string_view>

#include "driver/lsp_analysis.h"
#include "driver/lsp_query.h"

namespace kelvo::lsp {

// The protocol's SignatureHelp for the byte offset `cursor` of `text` (the
// document as the editor has it), or "null" outside a call.
std::string signature_help(const Analysis& a, std::string_view text, size_t cursor,
                           const TextOf& text_of);

}  // namespace kelvo::lsp
