// Where names are written. The syntax tree keeps the positions of
// declarations, statements and expressions, not of every name they bind;
// the name of a parameter, a variable or a field is found among the tokens
// after the position of what declares it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "syntax/lexer.h"

namespace kelvo::lsp {

// The index of the token under `at`, or of the word that ends right
// before it; nothing between tokens.
std::optional<size_t> token_under(const Tokens& tokens, std::string_view text, Span at);

// The index of the first token at or after `at`.
size_t token_from(const Tokens& tokens, Span at);

// Where a variable declared at `anchor` writes `name`: among the
// parameters after a `fn`, the names after a `for`, or the names before
// the `:=` of a definition.
std::optional<Span> local_name(const Tokens& tokens, Span anchor, const std::string& name);

// For each token, the index of the `}` that closes the innermost braces
// around it; the number of tokens outside any.
std::vector<uint32_t> enclosing_closers(const Tokens& tokens);

// The `}` of the body of the `fn`, `for` or `struct` at `anchor`, or of
// the block around anything else: where the scope of a variable declared
// there ends. `closers` are the tokens' enclosing closers.
Span block_end(const Tokens& tokens, const std::vector<uint32_t>& closers, Span anchor);

// Where the struct declared at `decl` writes its field `name`.
std::optional<Span> field_name(const Tokens& tokens, Span decl, const std::string& name);

}  // namespace kelvo::lsp
