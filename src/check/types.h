// The checker's static types. A `Type` is a handle to an interned,
// immutable node: structurally equal types share one node, so equality is
// a pointer comparison and copying a type copies one pointer. Nodes live
// for the whole process and are shared by every checker on every thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

struct TypeNode;

class Type {
 public:
  enum class Kind : uint8_t {
    Int,
    Float,
    Bool,
    Str,
    List,
    Map,
    Opt,
    Fn,
    Struct,
    Error,
    Py,
    Module,
    Unit,
    Unknown,
  };

  Type();  // Unknown
  // One of the payload-free kinds.
  static Type of(Kind k);
  static Type list(Type elem);
  static Type map(Type key, Type value);
  static Type opt(Type inner);
  static Type fn(std::span<const Type> params, std::span<const Type> results);
  static Type strukt(std::string_view name);
  static Type module(std::string_view name);

  Kind kind() const;
  bool is(Kind k) const { return kind() == k; }
  // The element of a list, the inner type of an option, the key of a map.
  Type elem() const;
  // The value of a map.
  Type value() const;
  std::span<const Type> params() const;
  std::span<const Type> results() const;
  // The name of a struct or module.
  const std::string& name() const;

  bool operator==(const Type& o) const { return n_ == o.n_; }

 private:
  explicit Type(const TypeNode* n) : n_(n) {}
  const TypeNode* n_;
};

// The error type in the optional form every fallible result uses.
Type err_opt();

// May a value of type `actual` be used where `expected` is required.
bool accepts(Type expected, Type actual);

std::string to_string(Type t);

// What checking an expression yields: one value, several (a call with
// several results), or an unconsumed chain of Python operations, which
// stands for the pair (py, error?).
class ExprTy {
 public:
  enum class Kind : uint8_t { Single, Multi, PyChain };

  static ExprTy single(Type t) { return ExprTy(Kind::Single, t); }
  static ExprTy multi(std::span<const Type> values);
  static ExprTy py_chain() { return ExprTy(Kind::PyChain, Type()); }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // Single: the type.
  Type type() const { return type_; }
  // Multi: the values, two or more.
  std::span<const Type> values() const { return type_.results(); }
  // The last value's type is error?.
  bool fallible() const;

 private:
  ExprTy(Kind k, Type t) : kind_(k), type_(t) {}
  Kind kind_;
  Type type_;  // Multi: a function type whose results are the values
};

// A declared result list as an expression type.
ExprTy rets_ty(std::span<const Type> results);

}  // namespace kelvo
