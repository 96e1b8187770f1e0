// Structural equality of values, bounded in depth so that cyclic values
// end in TooDeep instead of recursing without end.
#include "runtime/equality.h"

namespace kelvo {

// Compares two values by tag, then by content: eq_value picks the case, and the sequence, map and
// struct helpers call it back on paired parts. Each nesting level adds one to depth; for a
// sequence the caller has already added it. The first result other than True is passed straight
// up, so an early mismatch hides a TooDeep further on.
Eq eq_seq(std::span<const Value> a, std::span<const Value> b, int depth) {
  if (a.size() != b.size()) return Eq::False;
  for (size_t i = 0; i < a.size(); ++i) {
    Eq r = eq_value(a[i], b[i], depth);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

namespace {

Eq eq_map(const MapObj* a, const MapObj* b, int depth) {
  // With equal sizes and unique keys, finding every key of a in b proves the key sets equal;
  // insertion order does not count.
  if (a->map.size() != b->map.size()) return Eq::False;
  for (const auto& [k, v] : a->map) {
    auto it = b->map.find(k);
    if (it == b->map.end()) return Eq::False;
    Eq r = eq_value(v, it->second, depth + 1);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

Eq eq_struct(const StructObj* a, const StructObj* b, int depth) {
  if (a == b) return Eq::True;
  if (a->type->name != b->type->name || a->fields.size() != b->fields.size()) return Eq::False;
  for (size_t i = 0; i < a->fields.size(); ++i) {
    // Fields pair by name: {x, y} against {y, x} compares a's field 0 with b's field 1.
    int j = b->type->field_index(a->type->fields[i]);
    if (j < 0) return Eq::False;
    Eq r = eq_value(a->fields[i], b->fields[j], depth + 1);
    if (r != Eq::True) return r;
  }
  return Eq::True;
}

Eq of(bool b) { return b ? Eq::True : Eq::False; }

}  // namespace

Eq eq_value(const Value& a, const Value& b, int depth) {
  if (depth > kMaxDepth) return Eq::TooDeep;
  if (a.tag() != b.tag()) return Eq::False;
  switch (a.tag()) {
    case Value::Int:
    case Value::Bool:
      return of(a.as_int() == b.as_int());
    case Value::Float:
      // NaN differs from itself, yet a list holding one equals itself by the identity test below.
      return of(a.as_float() == b.as_float());
    case Value::Str:
      return of(a.str_obj()->same_text(*b.str_obj()));
    case Value::None:
      return Eq::True;
    case Value::List: {
      if (a.list_obj() == b.list_obj()) return Eq::True;
      return eq_seq(a.items(), b.items(), depth + 1);
    }
    case Value::Map:
      if (a.map_obj() == b.map_obj()) return Eq::True;
      return eq_map(a.map_obj(), b.map_obj(), depth);
    case Value::Struct:
      return eq_struct(a.struct_obj(), b.struct_obj(), depth);
    case Value::Tuple:
      return eq_seq(a.elems(), b.elems(), depth + 1);
    // Function values end here, unequal even to themselves.
    default:
      return Eq::False;
  }
}

}  // namespace kelvo
