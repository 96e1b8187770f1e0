#include "syntax/ast.h"

namespace kelvo {

const char* spelling(BinOp op) {
  static const char* const kOps[] = {"+", "-", "*", "/", "%", "@", "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
  return kOps[static_cast<int>(op)];
}

Span Decl::span() const {
  return std::visit([](const auto& d) { return d.span; }, node);
}

FileRef Decl::file() const {
  return std::visit([](const auto& d) { return d.file; }, node);
}

}  // namespace kelvo
