// The library tables: one declarative table per library (the builtins; the
// methods of str, lists and maps; `error`; each standard module). A row is
// a member's name, its signature and its implementation; the checker reads
// the signatures, the resolver binds the implementations into call sites
// and the interpreter calls them.
//
// Signatures are type expressions of the language itself: functions as
// `fn(str, str) (str, error?)`, constants as their type (`float`). List and
// map methods use the placeholders `T` (the element), `K` and `V` (key and
// value). Members the checker types by a rule of its own carry an empty
// signature.
//
// This header only names run-time types, so the front end can include it.
#pragma once
#include <span>
#include <string_view>

namespace kelvo {

class Value;
class Args;
class Host;

// A member's implementation: `recv` is the value a method is called on, or
// the module value for a member of a library; `args` are the evaluated
// arguments. A constant's implementation is called with no arguments.
using LibImpl = Value (*)(Host& host, const Value& recv, Args& args);

struct LibMember {
  std::string_view name;
  std::string_view sig;
  LibImpl impl = nullptr;
  bool constant = false;  // read as `lib.name`, never called
};

struct Library {
  std::string_view name;
  std::span<const LibMember> members;

  // The member called `name`, or null.
  const LibMember* find(std::string_view name) const {
    for (const LibMember& m : members)
      if (m.name == name) return &m;
    return nullptr;
  }
};

// The library called `name`: "builtins", "str", "list", "map", "Ctx" (the
// methods of a context) or a standard module ("error", "math", "file",
// ...); null for any other name.
const Library* library(std::string_view name);

// Every library, the standard modules among them.
std::span<const Library* const> libraries();

// Whether `name` is a standard module: a library a program imports by its
// name.
bool is_std_module(std::string_view name);

}  // namespace kelvo
