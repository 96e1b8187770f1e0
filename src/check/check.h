// The static checker's entry: the whole merged program is checked before
// any of it runs, and every diagnostic is collected.
#pragma once
#include <vector>

#include "base/diag.h"
#include "syntax/ast.h"

namespace kelvo {

struct CheckRecord;

struct CheckOptions {
  // A program to run needs `fn main`; a test file does not.
  bool require_main = true;
  // When given, what the check learns about the record's file is kept
  // there for an editor.
  CheckRecord* record = nullptr;
  // Binds the names of a program that runs without being held to the
  // check (its diagnostics are ignored): every name still gets what it
  // means, but no expression is given a static type the run time could
  // take for proven.
  bool lenient = false;
};

// Every diagnostic of the program, in the order found; empty when it may
// run. On the way every name is bound: each identifier records what it
// means (a slot of its frame, a captured variable, a function, a module,
// a Python module, a builtin row), each binding name its slot, each
// function and function literal its frame size and captures, each block
// the slots it uses. Each checked expression's static type is filled in
// too (see StaticTy): the run time may use it to pick specialised paths,
// never for safety.
std::vector<Diag> check_with(Program& program, CheckOptions options = {});

}  // namespace kelvo
