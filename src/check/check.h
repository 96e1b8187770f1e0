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
};

// Every diagnostic of the program, in the order found; empty when it may
// run. Each checked expression's `facts` are filled in on the way (see
// StaticTy): the run time may use them to pick specialised paths, never
// for safety.
std::vector<Diag> check_with(Program& program, CheckOptions options = {});

}  // namespace kelvo
