// The executable form of a checked function body: a tree of operations,
// each chosen once, when the body is lowered, from what the checker and
// the resolver recorded. The interpreter runs this form (interp/run.cpp);
// the syntax tree is read here, at the boundary, and nowhere in the hot
// operations.
//
// Why a tree of specialised nodes rather than closures or a register code:
// a node is a plain record the evaluator dispatches on with one switch, so
// each operation is one small case with its fast path inline and one
// generic fallback (the general evaluation of the expression or statement
// it came from); the tree keeps the evaluation order and the fault sites of
// the source for free, where a register code would have to rebuild both.
// Frames already hold their variables by slot, so a slot operand is as
// cheap as a register.
//
// A specialised operation still looks at the kinds of the values it meets:
// a value of another kind than the checker proved (an unchecked session
// entry, a Python value) takes the generic path, so a wrong plan can never
// change a result or touch memory it should not.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "syntax/ast.h"

namespace kelvo {

enum class LOp : uint8_t {
  Eval,   // any other expression: the general evaluation of `src`
  Int,    // the constant `i`
  Float,  // the constant `f`
  Bool,   // the constant `i` (0 or 1)
  Local,  // the variable in `slot` of the running frame
  Arith,  // `bin` (arithmetic or an order) of `a` and `b`: ints and floats inline
  And,    // `a && b`
  Or,     // `a || b`
  Call,   // the declared function `fn` with positional arguments `args`
};

struct LExpr {
  LOp op = LOp::Eval;
  BinOp bin = BinOp::Add;
  uint32_t slot = 0;
  int64_t i = 0;
  double f = 0;
  const LExpr* a = nullptr;
  const LExpr* b = nullptr;
  const FnDecl* fn = nullptr;
  std::vector<const LExpr*> args;
  const Expr* src = nullptr;  // where it came from: the generic path and messages
};

enum class LStmtOp : uint8_t {
  Exec,    // any other statement: the general execution of `src`
  Define,  // one name := `value`
  Assign,  // a variable = `value`
  Eval,    // `value` for its effects
  Return,  // return `value`
  If,      // `arms` in order, then `els`
  Range,   // for NAME := range `value`: an int count inline, anything else generically
  While,   // for `value` (null: endlessly) { `body` }
  Break,
  Continue,
};

struct LStmt;

// The statements of a block, and the frame slots its variables use,
// released when it ends.
struct LBlock {
  std::vector<const LStmt*> stmts;
  uint32_t scope_lo = 0, scope_hi = 0;
};

struct LStmt {
  LStmtOp op = LStmtOp::Exec;
  uint32_t line = 0;
  // Define and Range: the slot a name binds (kNoSlot for none) and whether
  // a function literal may capture its variable. Assign: the target's slot.
  uint32_t slot = kNoSlot;
  uint32_t slot2 = kNoSlot;  // Range: the second name's slot
  bool captured = false;
  bool target_captured = false;  // Assign: the target is a captured variable
  const LExpr* value = nullptr;
  std::vector<std::pair<const LExpr*, const LBlock*>> arms;  // If
  const LBlock* els = nullptr;                               // If
  const LBlock* body = nullptr;                              // Range, While
  const Stmt* src = nullptr;
};

// One lowered function: its body and the storage of its nodes.
struct LFn {
  const FnDecl* decl = nullptr;
  LBlock body;
  std::deque<LExpr> exprs;
  std::deque<LStmt> stmts;
  std::deque<LBlock> blocks;
};

// Lowers a resolved (and, for programs, checked) function. With
// `specialise` false every expression takes the generic operation, which
// the golden programs run as a second opinion on the specialised ones.
std::unique_ptr<LFn> lower_fn(const FnDecl& fn, bool specialise);

// Whether lowering specialises operations: yes unless the environment says
// KELVO_GENERIC_OPS=1.
bool specialise_ops();

}  // namespace kelvo
