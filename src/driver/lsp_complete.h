// Completion: the names in scope at the cursor, or after a `.` the members
// of what stands before it (a struct's fields, the methods of str, lists
// and maps, a module's members), as the protocol's CompletionItem array.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "driver/lsp_analysis.h"

namespace kelvo::lsp {

// What the text before the cursor asks for: the word typed so far and,
// for a member, the offset of the `.` before it.
struct Want {
  std::string partial;
  std::optional<size_t> dot;
  bool statement_start = false;  // only blanks before the word on its line
  bool quiet = false;            // inside a string or a comment: nothing to offer
};
Want wanted(std::string_view text, size_t cursor);

// The type of the expression that ends right before the `.` at `dot`, a
// byte offset of the analysed text.
Type receiver_before(const Analysis& a, size_t dot);

// The type a name written before a `.` has at `at`: a variable visible
// there, an imported module, or the error module. For an analysis of an
// older text, where the expression itself is not known.
Type receiver_named(const Analysis& a, const std::string& name, Span at);

// The items for the members of `receiver`, or for the names in scope at
// `at`, starting with `partial`.
std::string member_items(const Analysis& a, Type receiver, const std::string& partial);
// Keywords that start a statement are offered too at `statement_start`.
std::string scope_items(const Analysis& a, Span at, const std::string& partial,
                        bool statement_start);

}  // namespace kelvo::lsp
