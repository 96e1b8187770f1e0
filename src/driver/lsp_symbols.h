// The outline of one document: its functions and structs with their
// fields, as the protocol's DocumentSymbol array.
#pragma once
#include <string>

namespace kelvo::lsp {

// The JSON array; empty when the text does not parse.
std::string document_symbols(const std::string& text);

}  // namespace kelvo::lsp
