/*
 * Gives operators their source spelling, holds the out-of-line copy, move and destroy members of
 * the larger nodes, and reads from a declaration the span and file that each kind carries.
 */
#include "syntax/ast.h"

namespace kelvo {

const char* spelling(BinOp op) {
  // Indexed by the enumerator's value, so the order must follow `BinOp`: `Add` is 0 and gives "+",
  // `Or` is 13 and gives "||".
  static const char* const kOps[] = {"+", "-", "*", "/", "%", "@", "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
  return kOps[static_cast<int>(op)];
}

TypeExpr::TypeExpr(const TypeExpr&) = default;
TypeExpr::TypeExpr(TypeExpr&&) noexcept = default;
TypeExpr& TypeExpr::operator=(const TypeExpr&) = default;
TypeExpr& TypeExpr::operator=(TypeExpr&&) noexcept = default;
TypeExpr::~TypeExpr() = default;

FnDecl::FnDecl(const FnDecl&) = default;
FnDecl::FnDecl(FnDecl&&) noexcept = default;
FnDecl& FnDecl::operator=(const FnDecl&) = default;
FnDecl& FnDecl::operator=(FnDecl&&) noexcept = default;
FnDecl::~FnDecl() = default;

StructDecl::StructDecl(const StructDecl&) = default;
StructDecl::StructDecl(StructDecl&&) noexcept = default;
StructDecl& StructDecl::operator=(const StructDecl&) = default;
StructDecl& StructDecl::operator=(StructDecl&&) noexcept = default;
StructDecl::~StructDecl() = default;

// Compiles only while each alternative of the variant has a `span` member.
Span Decl::span() const {
  return std::visit([](const auto& d) { return d.span; }, node);
}

FileRef Decl::file() const {
  return std::visit([](const auto& d) { return d.file; }, node);
}

}  // namespace kelvo
