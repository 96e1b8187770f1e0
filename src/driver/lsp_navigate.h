// Finding the declaration a name in a document refers to: the functions
// and structs of the whole program, the imported modules' included.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "syntax/ast.h"

namespace kelvo::lsp {

struct Declaration {
  std::string file;  // the declaring file's name, as the loader gives it
  Span at;           // where the declaration starts
  std::string name;  // as written there, without a module
};

// The word at a protocol position of `text` with the module name written
// before it (`util.Double` gives "util" and "Double"), or nothing when the
// position is on no name.
struct WordAt {
  std::string qualifier;
  std::string word;
};
std::optional<WordAt> word_at(std::string_view text, long long line, long long character);

// The function or struct `w` names in the program, seen from the file
// whose module name is `stem`.
std::optional<Declaration> find_declaration(const Program& program, const WordAt& w,
                                            const std::string& stem);

// The declaration's first line, up to its body, or its whole text for a
// struct.
std::string signature(std::string_view text, Span at);

}  // namespace kelvo::lsp
