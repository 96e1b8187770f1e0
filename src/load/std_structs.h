// The struct types that standard modules bring with them (`Request` and
// `Response` of `http`): one table that the checker turns into its types
// and the interpreter into struct declarations, so both agree on names,
// fields and field order.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace kelvo {

enum class FieldTy { Int, Str, StrMap };  // int, str, map[str]str

struct StdField {
  std::string_view name;
  FieldTy ty;
};

struct StdStruct {
  std::string_view module;
  std::string_view name;
  std::span<const StdField> fields;
};

// Every standard struct type, with the module that brings it.
std::span<const StdStruct> shapes();

// The declarations of the struct types that importing `module` brings, as
// if the program had written them.
std::vector<StructDecl> struct_exprs(std::string_view module);

}  // namespace kelvo
