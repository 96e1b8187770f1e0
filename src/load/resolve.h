// The resolver: runs once over a loaded program (and once over each entry
// of an interactive session) and records in the tree what every name is,
// so that the interpreter indexes frames by slot and never searches by
// name. Its records:
//  - each identifier: a local slot of its frame, a variable captured by the
//    enclosing function literal, a function, an imported module, a Python
//    module, a builtin, or unresolved;
//  - each binding name (definitions, loop names, parameters): its slot;
//  - each function and function literal: its frame size, and for a literal
//    where the variables it captures are found when it is made;
//  - each block: the slots its variables use, released when it ends;
//  - each named type: int, float, str, bool, error, py, a struct (by
//    number) or unknown; each struct declaration and literal: the number;
//  - each string literal: its number, for the interpreter's literal table;
//    literals of one text share a number, and so one value: comparing a
//    value made from a literal with a literal of its text finds one object;
//  - each call, method call and assignment: the shape that decides how it
//    runs, with the library member or function bound in where known.
// A name that resolves to nothing still faults "undefined: NAME" when the
// interpreter reaches it, as before; no record makes an unsafe promise.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/ast.h"

namespace kelvo {

class BodyResolver;

// The program-wide names, kept across calls so an interactive session can
// resolve its entries one by one against everything entered before.
class Resolver {
 public:
  // Makes a declaration's name known (functions, structs, imports). All
  // declarations of a program are declared before any is resolved, so
  // functions may refer to each other in any order.
  void declare(Decl& d);
  // Records everything inside one declared declaration.
  void resolve(Decl& d);

 private:
  friend class BodyResolver;
  friend class TopScope;

  std::unordered_map<Sym, const FnDecl*> fns_;
  std::unordered_map<Sym, uint32_t> struct_index_;
  std::unordered_map<Sym, uint32_t> py_binding_;
  std::unordered_map<Sym, const Library*> modules_;  // null: a file module
  std::unordered_map<std::string, uint32_t> strings_;  // literal text to number
  uint32_t structs_ = 0;
  uint32_t py_bindings_ = 0;
};

// Puts the struct types a standard import brings (`http`'s Request and
// Response) right after the import, as if the program had declared them.
void bring_std_structs(Program& program);

// The top-level scope of an interactive session. The variables its entries
// define persist from entry to entry, each in a slot of one frame that only
// grows; a later definition of a name keeps the name's slot.
class TopScope {
 public:
  explicit TopScope(Resolver& r);
  ~TopScope();
  TopScope(const TopScope&) = delete;
  TopScope& operator=(const TopScope&) = delete;

  // Records everything inside the statements of one entry; returns how
  // many slots the frame needs from now on.
  uint32_t resolve(Block& stmts);
  // The names of the variables defined so far.
  std::vector<std::string> names() const;

 private:
  std::unique_ptr<BodyResolver> body_;
};

// Declares and resolves a whole program, standard struct types included.
void resolve(Program& program, Resolver& resolver);

}  // namespace kelvo
