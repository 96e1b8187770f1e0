// Semantic tokens: what each name of the document is (a parameter, a
// variable, a field, a function, a method, a struct, a module, a builtin
// type), which a grammar cannot tell from the text alone.
#pragma once
#include <string>

#include "driver/lsp_analysis.h"

namespace kelvo::lsp {

// The legend the server announces: token types, then modifiers.
inline constexpr const char* kTokenLegend =
    R"({"tokenTypes":["namespace","type","struct","parameter","variable","property",)"
    R"("function","method","keyword","string","number"],)"
    R"("tokenModifiers":["declaration","defaultLibrary"]})";

// The protocol's SemanticTokens ({"data":[...]}) for the analysed document;
// names are told apart only when `text` is the text that was analysed.
std::string semantic_tokens(const Analysis& a, const std::string& text);

}  // namespace kelvo::lsp
