// The outline of documents: the functions and structs of one with their
// fields (DocumentSymbol), of many matching a query (SymbolInformation),
// and the regions an editor can fold (FoldingRange).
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

// The functions and structs of `text`, the file at `path`, whose names hold
// `query` (ignoring case), as SymbolInformation objects each followed by a
// comma; `module` is the file's module name, empty for an entry file.
std::string matching_symbols(const std::string& text, const std::string& uri,
                             const std::string& module, const std::string& query);

// The blocks, lists and argument lists that span lines, runs of comment
// lines and of imports; empty when the text does not lex.
std::string folding_ranges(const std::string& text);

}  // namespace kelvo::lsp
