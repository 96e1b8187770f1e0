// A compact S-expression text of a syntax tree, for tests and debugging:
//   (fn main () () {(:= (x) (+ 1 (* 2 3))) (call print x)})
// Types read like source with a prefix "?" for options: []?int, ?map[str]int.
#pragma once
#include <string>

#include "syntax/ast.h"

namespace kelvo {

struct DumpOptions {
  bool spans = false;  // suffix each declaration, statement and expression with @line:col
};

std::string dump(const Program& p, DumpOptions opts = {});
std::string dump(const Decl& d, DumpOptions opts = {});
std::string dump(const Stmt& s, DumpOptions opts = {});
std::string dump(const Expr& e, DumpOptions opts = {});
std::string dump(const TypeExpr& t);

}  // namespace kelvo
