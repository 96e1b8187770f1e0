// What a program needs to run, completed after the check. The checker's
// walk binds every name (check.h); this pass adds what follows from those
// records and the static types without any scope:
//  - each named type: int, float, str, bool, error, py, a struct (by
//    number) or unknown; each struct declaration and literal: the number;
//  - each string literal: its number, for the interpreter's literal table;
//    literals of one text share a number, and so one value: comparing a
//    value made from a literal with a literal of its text finds one object;
//  - each call, method call and assignment: the shape that decides how it
//    runs, with the library member or function bound in where known, and
//    the unboxed number plans of operators, definitions and assignments.
// A name that means nothing still faults "undefined: NAME" when the
// interpreter reaches it, as before; no record makes an unsafe promise.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/ast.h"

namespace kelvo {

// The program-wide tables, kept across calls so an interactive session can
// complete its entries one by one against everything entered before.
class Resolver {
 public:
  // Makes a declaration known: a struct's number, a function by name.
  void declare(Decl& d);
  // Completes the records inside one declared declaration.
  void resolve(Decl& d);
  // Completes the records inside statements of an interactive session.
  void resolve(Block& stmts);

 private:
  friend class Records;

  std::unordered_map<Sym, const FnDecl*> fns_;
  std::unordered_map<Sym, uint32_t> struct_index_;
  std::unordered_map<std::string, uint32_t> strings_;  // literal text to number
  uint32_t structs_ = 0;
};

// Puts the struct types a standard import brings (`http`'s Request and
// Response) right after the import, as if the program had declared them.
void bring_std_structs(Program& program);

// Makes a whole program ready to run: binds its names when no check did
// (leniently: a program run without the check), brings the standard
// struct types, and completes every declaration's records. Defined with
// the checker (check/bind.cpp), whose walk binds the names.
void resolve(Program& program, Resolver& resolver);

}  // namespace kelvo
