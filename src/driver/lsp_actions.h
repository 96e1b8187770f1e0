// Quick fixes for the diagnostics the checker reports most: an error
// result left unhandled (bind it, or propagate it with `check`) and an
// option used before a none check (wrap the statement in one).
#pragma once
#include <string>

#include "base/json_value.h"

namespace kelvo::lsp {

// The protocol's CodeAction array for the diagnostics the client sent (the
// params' context.diagnostics) in the document `text` at `uri`.
std::string code_actions(const std::string& uri, const std::string& text,
                         const JsonValue* diagnostics);

}  // namespace kelvo::lsp
