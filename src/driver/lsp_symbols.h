// The outline of one document: its functions and structs with their
// fields, as the protocol's DocumentSymbol array.
#pragma once
#include <string>
#include <string_view>

#include "base/diag.h"

namespace kelvo::lsp {

// Where `name` is written on the line of a declaration starting at
// `decl`; the declaration's start when it is not found there.
Span name_position(std::string_view text, Span decl, const std::string& name);

// The JSON array; empty when the text does not parse.
std::string document_symbols(const std::string& text);

}  // namespace kelvo::lsp
