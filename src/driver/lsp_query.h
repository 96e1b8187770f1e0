// What the token at a position of an analysed document is: a variable, a
// function, a module, a member of a value or a module, a struct, a
// builtin, or just an expression with a type. Hover and go to definition
// both start here.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "driver/lsp_analysis.h"

namespace kelvo::lsp {

struct Target {
  enum class Kind { Value, Local, Function, Module, Member, Struct, Builtin };
  Kind kind = Kind::Value;
  ExprTy type = ExprTy::single(Type());    // Value, Local at a use, Member: the expression's type
  uint32_t local = CheckRecord::kNoLocal;  // Local
  Type owner;                              // Member: the receiver's type
  std::string name;  // Function, Struct: as the program names it; Module, Member, Builtin
};

// What the token under `at` (a position of the analysed text) is.
std::optional<Target> target_at(const Analysis& a, Span at);

// The text of a file of the program, as the editor has it.
using TextOf = std::function<std::string(const std::filesystem::path&)>;

// The hover text for a target: a declaration or a type in the language's
// own notation.
std::optional<std::string> hover_text(const Analysis& a, const Target& t, const TextOf& text_of);

// Where a target is declared: the file and the span of its name.
struct Location {
  std::filesystem::path file;
  Span start, end;
};
std::optional<Location> definition_of(const Analysis& a, const Target& t, const TextOf& text_of);

// A builtin's signature as hover and signature help show it.
std::optional<std::string> builtin_text(const std::string& name);

// A type or an expression's types, as the language writes them.
std::string type_text(const ExprTy& t);

}  // namespace kelvo::lsp
