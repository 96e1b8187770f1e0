// The arithmetic of numbers, shared by every operation that computes on
// ints or floats.
#pragma once
#include <cstdint>
#include <limits>
#include <type_traits>

#include "runtime/value.h"
#include "syntax/ast.h"

namespace kelvo {

// Arithmetic and order of two ints or two floats, the one place either is
// written. False when the operation faults (overflow, division by zero) or
// means nothing for numbers of this kind; `binop` then says why.
template <class N>
[[gnu::always_inline]] inline bool num_op(BinOp op, N x, N y, Value& out) {
  constexpr bool kInt = std::is_same_v<N, int64_t>;
  N r;
  switch (op) {
    case BinOp::Add:
      if constexpr (kInt) {
        if (__builtin_add_overflow(x, y, &r)) return false;
      } else {
        r = x + y;
      }
      break;
    case BinOp::Sub:
      if constexpr (kInt) {
        if (__builtin_sub_overflow(x, y, &r)) return false;
      } else {
        r = x - y;
      }
      break;
    case BinOp::Mul:
      if constexpr (kInt) {
        if (__builtin_mul_overflow(x, y, &r)) return false;
      } else {
        r = x * y;
      }
      break;
    case BinOp::Div:
      if constexpr (kInt) {
        if (y == 0 || (y == -1 && x == std::numeric_limits<int64_t>::min())) return false;
      }
      r = x / y;
      break;
    case BinOp::Rem:
      if constexpr (kInt) {
        if (y == 0 || (y == -1 && x == std::numeric_limits<int64_t>::min())) return false;
        r = x % y;
        break;
      } else {
        return false;
      }
    case BinOp::Eq:
      out = Value::boolean(x == y);
      return true;
    case BinOp::Ne:
      out = Value::boolean(x != y);
      return true;
    case BinOp::Lt:
      out = Value::boolean(x < y);
      return true;
    case BinOp::Le:
      out = Value::boolean(x <= y);
      return true;
    case BinOp::Gt:
      out = Value::boolean(x > y);
      return true;
    case BinOp::Ge:
      out = Value::boolean(x >= y);
      return true;
    default:
      return false;
  }
  if constexpr (kInt)
    out = Value::integer(r);
  else
    out = Value::flt(r);
  return true;
}

}  // namespace kelvo
