// What the builtins, the standard modules and the built-in methods
// provide, as the checker sees it: the signatures of the library tables'
// rows, written in the language's own type syntax and read once. Rows with
// a rule of their own (len, append, math.abs, test.eq, list map/sum/...)
// are typed by that rule, which call.cpp keys by the row.
#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "check/types.h"
#include "load/library.h"

namespace kelvo {

// A module member: a function (a `Fn` type) or a constant of its type.
struct Member {
  bool is_const = false;
  Type type;
};

// The signature of a row of a library, or nothing when it has none (the
// checker types it by a rule of its own).
std::optional<Type> row_sig(const Library& lib, const LibMember& row);

// The member of a standard module, or nothing.
std::optional<Member> std_member(std::string_view module, std::string_view member);

// The struct types an import of the module registers, with their fields.
using StructFields = std::vector<std::pair<std::string_view, Type>>;
std::vector<std::pair<std::string_view, StructFields>> std_structs(std::string_view module);

// A method of str, lists or maps from the tables, with the element, key
// and value types put in for the placeholders T, K and V; nothing when the
// receiver has no such method in the tables.
std::optional<Type> builtin_method(Type receiver, std::string_view name);

}  // namespace kelvo
