// The signature rows of the standard modules and the built-in methods.
#include "check/sigs.h"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "load/library.h"
#include "load/std_structs.h"
#include "syntax/parser.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

// Placeholders of the method rows: the list element, map key and value.
constexpr std::string_view kPlaceholders[] = {"T", "K", "V"};

Type resolve(const TypeExpr& t) {
  switch (t.kind) {
    case TypeKind::Named: {
      static const std::unordered_map<std::string_view, Kind> scalars = {
          {"int", Kind::Int}, {"float", Kind::Float}, {"bool", Kind::Bool},
          {"str", Kind::Str}, {"error", Kind::Error}, {"py", Kind::Py},
      };
      auto it = scalars.find(t.name.text);
      // A name outside the table becomes a struct type without a check that such a struct exists.
      // Placeholders get through this way: `[]T` turns into a list of a struct named "T", which
      // `subst` later finds by that name.
      return it != scalars.end() ? Type::of(it->second) : Type::strukt(t.name.text);
    }
    case TypeKind::List:
      return Type::list(resolve(*t.elem));
    case TypeKind::Option:
      return Type::opt(resolve(*t.elem));
    case TypeKind::Map:
      return Type::map(resolve(*t.elem), resolve(*t.value));
    case TypeKind::Fn: {
      std::vector<Type> ps, rs;
      for (const auto& p : t.params) ps.push_back(resolve(p));
      for (const auto& r : t.results) rs.push_back(resolve(r));
      return Type::fn(ps, rs);
    }
  }
  return Type();
}

// A row's signature; the rows are fixed, so a malformed one is a bug.
Type parse_sig(std::string_view sig) {
  auto parsed = parse_type(sig);
  if (!std::holds_alternative<TypeExpr>(parsed)) std::abort();
  return resolve(std::get<TypeExpr>(parsed));
}

// The signature of every row with one, read once: library name, then
// member name.
using Sigs = std::unordered_map<std::string_view, std::unordered_map<std::string_view, Member>>;

const Sigs& sigs() {
  // Built on the first call and not changed afterwards, so the pointers `find_sig` hands out stay
  // valid. The keys are views of the names in the library tables, not copies, so those tables must
  // outlive this map. Rows without a signature are skipped, and of two rows with the same name in
  // one library the later wins.
  static const Sigs all = [] {
    Sigs out;
    for (const Library* l : libraries())
      for (const LibMember& m : l->members)
        if (!m.sig.empty()) out[l->name][m.name] = Member{m.constant, parse_sig(m.sig)};
    return out;
  }();
  return all;
}

// Null covers both a library with no signature rows and a row that is missing or has no signature;
// callers can't tell these apart.
const Member* find_sig(std::string_view lib, std::string_view name) {
  auto it = sigs().find(lib);
  if (it == sigs().end()) return nullptr;
  auto m = it->second.find(name);
  return m == it->second.end() ? nullptr : &m->second;
}

// `t` with the placeholders replaced by `with` (T, K, V in order).
Type subst(Type t, const Type (&with)[3]) {
  switch (t.kind()) {
    // A placeholder is recognised only by its struct name, and its position in `kPlaceholders`
    // picks the replacement: "V" is at index 2, so it becomes `with[2]`. Other structs come back
    // unchanged.
    case Kind::Struct:
      for (int i = 0; i < 3; ++i)
        if (t.name() == kPlaceholders[i]) return with[i];
      return t;
    case Kind::List:
      return Type::list(subst(t.elem(), with));
    case Kind::Opt:
      return Type::opt(subst(t.elem(), with));
    case Kind::Map:
      return Type::map(subst(t.elem(), with), subst(t.value(), with));
    case Kind::Fn: {
      std::vector<Type> ps, rs;
      for (Type p : t.params()) ps.push_back(subst(p, with));
      for (Type r : t.results()) rs.push_back(subst(r, with));
      return Type::fn(ps, rs);
    }
    default:
      return t;
  }
}

}  // namespace

std::optional<Member> std_member(std::string_view module, std::string_view member) {
  if (const Member* m = find_sig(module, member)) return *m;
  return std::nullopt;
}

// Gives the type of a constant row as well as of a function row; whether it is a constant is
// dropped here, and `std_member` keeps it.
std::optional<Type> row_sig(const Library& lib, const LibMember& row) {
  if (const Member* m = find_sig(lib.name, row.name)) return m->type;
  return std::nullopt;
}

std::vector<std::pair<std::string_view, StructFields>> std_structs(std::string_view module) {
  if (module == "ctx") return {{"Ctx", {}}};
  const Type str = Type::of(Kind::Str);
  // Stays empty for a module with no shapes, so no struct is not an error.
  std::vector<std::pair<std::string_view, StructFields>> out;
  for (const StdStruct& s : shapes()) {
    if (s.module != module) continue;
    StructFields fields;
    // A field that is neither Int nor Str is typed as a map from str to str, so a new `FieldTy`
    // needs its own branch here.
    for (const StdField& f : s.fields)
      fields.emplace_back(f.name, f.ty == FieldTy::Int   ? Type::of(Kind::Int)
                                  : f.ty == FieldTy::Str ? str
                                                         : Type::map(str, str));
    out.emplace_back(s.name, std::move(fields));
  }
  return out;
}

std::optional<Type> builtin_method(Type receiver, std::string_view name) {
  const std::string_view lib = receiver.is(Kind::Str)    ? "str"
                               : receiver.is(Kind::List) ? "list"
                               : receiver.is(Kind::Map)  ? "map"
                                                         : "";
  const Member* m = find_sig(lib, name);
  if (!m) return std::nullopt;
  // Str has no element types to put in, so its rows are used as written.
  if (receiver.is(Kind::Str)) return m->type;
  // The order must match `kPlaceholders`. `elem()` is a list's element but a map's key, so it
  // serves both T and K: `map[str]int` gives {str, str, int}, and `[]int` gives {int, int,
  // Unknown} because a list has no value type.
  const Type with[3] = {receiver.elem(), receiver.elem(), receiver.value()};
  return subst(m->type, with);
}

}  // namespace kelvo
