/*
 * Keeps a constant table of struct shapes and builds fresh syntax-tree declarations from it on
 * request, in table order.
 */
#include "load/std_structs.h"

#include "base/symbols.h"

namespace kelvo {

namespace {

constexpr StdField kRequest[] = {
    {"method", FieldTy::Str},
    {"url", FieldTy::Str},
    {"body", FieldTy::Str},
    {"headers", FieldTy::StrMap},
};

constexpr StdField kResponse[] = {
    {"status", FieldTy::Int},
    {"body", FieldTy::Str},
    {"headers", FieldTy::StrMap},
};

constexpr StdStruct kShapes[] = {
    {"http", "Request", kRequest},
    {"http", "Response", kResponse},
};

TypeExpr named(std::string_view name) {
  TypeExpr t;
  // The symbol must be set here, since the records pass tells `int` from `str` by symbol, not by
  // text.
  t.name = Name{std::string(name), intern(name)};
  return t;
}

TypeExpr type_of(FieldTy ty) {
  switch (ty) {
    case FieldTy::Int:
      return named("int");
    case FieldTy::Str:
      return named("str");
    case FieldTy::StrMap:
      break;
  }
  // Only StrMap gets here; both pointers must be set, as the loader's walk over a map type follows
  // them unchecked.
  TypeExpr map;
  map.kind = TypeKind::Map;
  map.elem = std::make_unique<TypeExpr>(named("str"));
  map.value = std::make_unique<TypeExpr>(named("str"));
  return map;
}

}  // namespace

std::span<const StdStruct> shapes() { return kShapes; }

std::vector<StructDecl> struct_exprs(std::string_view module) {
  std::vector<StructDecl> out;
  for (const StdStruct& s : kShapes) {
    // A module without a row gives an empty list, so callers may ask about any import.
    if (s.module != module) continue;
    StructDecl& d = out.emplace_back();
    d.name = Name{std::string(s.name), intern(s.name)};
    for (const StdField& f : s.fields)
      d.fields.emplace_back(Name{std::string(f.name), intern(f.name)}, type_of(f.ty));
  }
  return out;
}

}  // namespace kelvo
