// Interning of types: one node per structure, created under a lock the
// first time it is asked for and never freed.
#include "check/types.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kelvo {

// Stores each distinct type structure as one shared node, and a `Type` is a handle to such a node.
// Composite types are built from the inside out: a factory puts the nodes of its parts into a key,
// and `intern` returns the node already filed under that key or adds one. Simple kinds skip the
// key and come from an array filled when the table is made. Nodes don't change once they are in
// the table, so the accessors, `accepts` and the printing code read them without a lock.
struct TypeNode {
  explicit TypeNode(Type::Kind k, const TypeNode* a = nullptr, const TypeNode* b = nullptr)
      : kind(k), a(a), b(b) {}
  Type::Kind kind;
  const TypeNode* a;  // element, inner type or key
  const TypeNode* b;  // map value
  std::vector<Type> params, results;
  std::string name;
};

namespace {

using Kind = Type::Kind;

// The identity of a node: what interning compares.
struct Key {
  // Keeps apart types that otherwise have equal keys, such as a list and an optional of the same
  // element, or a struct and a module of the same name.
  Kind kind;
  const TypeNode* a;
  const TypeNode* b;
  std::vector<const void*> list;  // parameters, a null, then results
  std::string name;
  // Comparing the part pointers is enough, however deep the type, because the parts are interned
  // already.
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<std::string>()(k.name) ^ (static_cast<size_t>(k.kind) << 56);
    // Each step multiplies after the xor, so order counts: `map[int]str` and `map[str]int` feed in
    // the same two pointers but normally hash differently. A collision costs only time, since the
    // key comparison decides.
    auto mix = [&](const void* p) { h = (h ^ reinterpret_cast<size_t>(p)) * 0x100000001b3ull; };
    mix(k.a);
    mix(k.b);
    for (const void* p : k.list) mix(p);
    return h;
  }
};

struct Table {
  std::shared_mutex mu;
  // A deque doesn't move its elements when it grows at the end, which the node pointers held by
  // types, keys and other nodes depend on; a vector would leave them dangling.
  std::deque<TypeNode> nodes;
  std::unordered_map<Key, const TypeNode*, KeyHash> ids;
  const TypeNode* scalars[14] = {};

  Table() {
    // The index is the numeric value of the kind, so a kind numbered 14 or higher needs a larger
    // array and loop before `Type::of` can take it. These nodes are not entered in `ids`, so
    // `intern` doesn't find them.
    for (int k = 0; k < 14; ++k) {
      nodes.emplace_back(static_cast<Kind>(k));
      scalars[k] = &nodes.back();
    }
  }
};

Table& table() {
  static Table* t = new Table();  // never destroyed: types outlive every thread
  return *t;
}

// `make` runs only when the key is new, and under the exclusive lock, so it must not intern a type
// itself: the mutex is not recursive and the thread would deadlock.
template <class Make>
const TypeNode* intern(const Key& key, Make make) {
  Table& t = table();
  {
    std::shared_lock lock(t.mu);
    auto it = t.ids.find(key);
    if (it != t.ids.end()) return it->second;
  }
  std::unique_lock lock(t.mu);
  // Looked up again because another thread may have added the key between the two locks; without
  // this, one structure could get two nodes and no longer equal itself.
  auto it = t.ids.find(key);
  if (it != t.ids.end()) return it->second;
  t.nodes.push_back(make());
  t.ids.emplace(key, &t.nodes.back());
  return &t.nodes.back();
}

}  // namespace

Type::Type() : n_(table().scalars[static_cast<int>(Kind::Unknown)]) {}

Type Type::of(Kind k) { return Type(table().scalars[static_cast<int>(k)]); }

Type Type::list(Type elem) {
  return Type(intern(Key{Kind::List, elem.n_, nullptr, {}, {}},
                     [&] { return TypeNode(Kind::List, elem.n_); }));
}

Type Type::opt(Type inner) {
  return Type(intern(Key{Kind::Opt, inner.n_, nullptr, {}, {}},
                     [&] { return TypeNode(Kind::Opt, inner.n_); }));
}

Type Type::map(Type key, Type value) {
  return Type(intern(Key{Kind::Map, key.n_, value.n_, {}, {}},
                     [&] { return TypeNode(Kind::Map, key.n_, value.n_); }));
}

Type Type::fn(std::span<const Type> params, std::span<const Type> results) {
  Key key{Kind::Fn, nullptr, nullptr, {}, {}};
  key.list.reserve(params.size() + results.size() + 1);
  for (Type p : params) key.list.push_back(p.n_);
  // The null marks where the parameters end. `fn(int)` gives {int, null} and `fn() int` gives
  // {null, int}; without it both would be {int} and share a node.
  key.list.push_back(nullptr);
  for (Type r : results) key.list.push_back(r.n_);
  return Type(intern(key, [&] {
    TypeNode n{Kind::Fn};
    n.params.assign(params.begin(), params.end());
    n.results.assign(results.begin(), results.end());
    return n;
  }));
}

Type Type::strukt(std::string_view name) {
  return Type(intern(Key{Kind::Struct, nullptr, nullptr, {}, std::string(name)}, [&] {
    TypeNode n{Kind::Struct};
    n.name = name;
    return n;
  }));
}

Type Type::module(std::string_view name) {
  return Type(intern(Key{Kind::Module, nullptr, nullptr, {}, std::string(name)}, [&] {
    TypeNode n{Kind::Module};
    n.name = name;
    return n;
  }));
}

Type::Kind Type::kind() const { return n_->kind; }
// Element, inner type or map key, depending on the kind. A type without one yields Unknown rather
// than failing, and `value()` does the same.
Type Type::elem() const { return n_->a ? Type(n_->a) : Type(); }
Type Type::value() const { return n_->b ? Type(n_->b) : Type(); }
std::span<const Type> Type::params() const { return n_->params; }
std::span<const Type> Type::results() const { return n_->results; }
const std::string& Type::name() const { return n_->name; }

Type err_opt() {
  static const Type t = Type::opt(Type::of(Kind::Error));
  return t;
}

bool accepts(Type expected, Type actual) {
  for (;;) {
    // Unknown passes on either side, here or in the switch below, so one unresolved type doesn't
    // set off further mismatches.
    if (expected == actual || actual.is(Kind::Unknown)) return true;
    switch (expected.kind()) {
      case Kind::List:
        if (!actual.is(Kind::List)) return false;
        expected = expected.elem();
        actual = actual.elem();
        continue;
      case Kind::Map:
        if (!actual.is(Kind::Map) || !accepts(expected.elem(), actual.elem())) return false;
        expected = expected.value();
        actual = actual.value();
        continue;
      case Kind::Opt:
        // Tries the plain value first, so `int?` takes an int. If that fails, both optionals are
        // peeled: an optional list of int takes an optional list of Unknown by comparing the
        // lists, then their elements. The reverse fails, as int does not take `int?`.
        if (accepts(expected.elem(), actual)) return true;
        if (!actual.is(Kind::Opt)) return false;
        expected = expected.elem();
        actual = actual.elem();
        continue;
      case Kind::Unknown:
        return true;
      default:
        return false;
    }
  }
}

namespace {

void display(Type t, std::string& out) {
  switch (t.kind()) {
    case Kind::Int:
      out += "int";
      return;
    case Kind::Float:
      out += "float";
      return;
    case Kind::Bool:
      out += "bool";
      return;
    case Kind::Str:
      out += "str";
      return;
    case Kind::Error:
      out += "error";
      return;
    case Kind::Py:
      out += "py";
      return;
    case Kind::Unit:
      out += "()";
      return;
    case Kind::Unknown:
      out += "?";
      return;
    case Kind::Struct:
      out += t.name();
      return;
    case Kind::Module:
      out += "module ";
      out += t.name();
      return;
    case Kind::List:
      out += "[]";
      display(t.elem(), out);
      return;
    case Kind::Map:
      out += "map[";
      display(t.elem(), out);
      out += ']';
      display(t.value(), out);
      return;
    case Kind::Opt:
      display(t.elem(), out);
      out += '?';
      return;
    case Kind::Fn: {
      out += "fn(";
      for (size_t i = 0; i < t.params().size(); ++i) {
        if (i) out += ", ";
        display(t.params()[i], out);
      }
      out += ')';
      const auto rs = t.results();
      // No results print nothing, one follows a space, and several are put in parentheses:
      // `fn(int)`, `fn(int) str`, `fn(int) (str, error?)`.
      if (rs.size() == 1) {
        out += ' ';
        display(rs[0], out);
      } else if (rs.size() > 1) {
        out += " (";
        for (size_t i = 0; i < rs.size(); ++i) {
          if (i) out += ", ";
          display(rs[i], out);
        }
        out += ')';
      }
      return;
    }
  }
}

}  // namespace

std::string to_string(Type t) {
  std::string out;
  display(t, out);
  return out;
}

ExprTy ExprTy::multi(std::span<const Type> values) {
  // The values travel as the results of a function type without parameters, so a list of any
  // length fits in one interned `Type`.
  return ExprTy(Kind::Multi, Type::fn({}, values));
}

bool ExprTy::fallible() const {
  switch (kind_) {
    case Kind::Single:
      return type_ == err_opt();
    case Kind::Multi:
      // Only the last value counts: (int, error?) is fallible, (error?, int) is not. `back()`
      // needs at least one value, and `rets_ty` makes a Multi only from two or more.
      return values().back() == err_opt();
    case Kind::PyChain:
      return true;
  }
  return false;
}

ExprTy rets_ty(std::span<const Type> results) {
  if (results.empty()) return ExprTy::single(Type::of(Type::Kind::Unit));
  if (results.size() == 1) return ExprTy::single(results[0]);
  return ExprTy::multi(results);
}

}  // namespace kelvo
