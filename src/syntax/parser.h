// Source text of one file to its syntax tree. A hand-written recursive
// descent parser with one token of look-ahead; the first error ends the
// parse and comes back as a Diag with a position and no file.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>
#include <variant>

#include "syntax/ast.h"
#include "base/diag.h"
#include "syntax/token.h"

namespace kelvo {

// Every expression, block, operand chain and type counts one level; this
// many levels may be open at once.
constexpr int kMaxNesting = 256;

// Operators along one left-nested chain (a + b + c, x.f.g[0]) add a tree
// level each without opening a rule; they are bounded on their own, far
// above what hand-written code needs, so that no input builds a tree too
// deep for the stages that walk it.
constexpr int kMaxChain = 4096;

// A chain can also stand inside another's operand (in parentheses, as an
// argument, in a function literal), adding its levels to that one's; so
// every expression is bounded as a whole too, at this many levels: room
// for the longest chain and more, well within what the stages that walk
// the tree recursively manage on the smallest stack they run on.
constexpr size_t kMaxTreeDepth = 2 * kMaxChain;

std::variant<Program, Diag> parse(std::string_view src);

// The same from tokens already lexed (the formatter lexes with trivia).
// The tokens keep their kinds and positions; the parser takes the texts of
// names and strings out of them.
std::variant<Program, Diag> parse_tokens(std::vector<Spanned>& tokens);

// The same, handing each declaration to `each` as soon as it is complete,
// while its nodes are still warm in cache (the loader renames there). The
// declaration is already in its final place in the program's list, which
// may still grow.
std::variant<Program, Diag> parse(std::string_view src, const std::function<void(Decl&)>& each);

// One type expression and nothing else (signatures of library members are
// written this way).
std::variant<TypeExpr, Diag> parse_type(std::string_view src);

}  // namespace kelvo
