// What a check learned about one file, kept for an editor: the type of
// every expression, the variable each name refers to, the variables
// declared, and the fields and functions of the whole program. Hover,
// go to definition and completion read it; a plain check records nothing.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "check/types.h"
#include "syntax/ast.h"

namespace kelvo {

struct CheckRecord {
  // A variable of the file: a parameter of a function or a function
  // literal, a name defined with `:=` or a range variable. Its scope is
  // the block the declaration is in, or the body of the `fn` or `for`.
  struct Local {
    std::string name;
    Type type;
    Span anchor;  // the declaring `fn`, definition or `for`
    FileRef file;
  };
  static constexpr uint32_t kNoLocal = std::numeric_limits<uint32_t>::max();

  // The file to record, named as declarations name it; empty for every
  // file of the program.
  std::string file;
  // Every expression of the file that was checked, with its type.
  std::vector<std::pair<const Expr*, ExprTy>> exprs;
  // Names of the file that refer to a variable: the name's expression and
  // the index of the variable in `locals`.
  std::vector<std::pair<const Expr*, uint32_t>> uses;
  std::vector<Local> locals;
  // The whole program's structs (the standard modules' included) with
  // their fields, and its functions as values.
  std::unordered_map<std::string, std::vector<std::pair<std::string, Type>>> structs;
  std::unordered_map<std::string, Type> functions;
};

}  // namespace kelvo
