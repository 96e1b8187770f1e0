// The signature rows of the standard modules and the built-in methods.
#include "check/sigs.h"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "syntax/parser.h"

namespace kelvo {

namespace {

using Kind = Type::Kind;

struct Row {
  std::string_view name;
  std::string_view sig;  // a function type, or a constant's type
};

struct ModuleRows {
  std::string_view module;
  std::vector<Row> rows;
};

const std::vector<ModuleRows>& module_rows() {
  static const std::vector<ModuleRows> rows = {
      {"ctx",
       {{"background", "fn() Ctx"},
        {"timeout", "fn(Ctx, float) Ctx"},
        {"interrupt", "fn(Ctx) Ctx"}}},
      {"error", {{"new", "fn(str) error"}, {"wrap", "fn(error, str) error"}}},
      {"math",
       {{"e", "float"},
        {"pi", "float"},
        {"sqrt", "fn(float) float"},
        {"ln", "fn(float) float"},
        {"sin", "fn(float) float"},
        {"cos", "fn(float) float"},
        {"tan", "fn(float) float"},
        {"exp", "fn(float) float"},
        {"pow", "fn(float, float) float"},
        {"log", "fn(float, float) float"},
        {"floor", "fn(float) int"},
        {"ceil", "fn(float) int"},
        {"round", "fn(float) int"}}},
      {"test", {{"err", "fn(error?) error?"}, {"skip", "fn(str) error?"}}},
      {"file",
       {{"read", "fn(str) (str, error?)"},
        {"list", "fn(str) ([]str, error?)"},
        {"write", "fn(str, str) error?"},
        {"append", "fn(str, str) error?"},
        {"exists", "fn(str) bool"},
        {"remove", "fn(str) error?"},
        {"mkdir", "fn(str) error?"}}},
      {"http",
       {{"get", "fn(Ctx, str) (Response, error?)"},
        {"post", "fn(Ctx, str, str) (Response, error?)"},
        {"stream", "fn(Ctx, str, str, fn(str)) (Response, error?)"},
        {"request", "fn(Ctx, Request) (Response, error?)"}}},
  };
  return rows;
}

// Placeholders of the method rows: the list element, map key and value.
constexpr std::string_view kPlaceholders[] = {"T", "K", "V"};

const std::vector<Row> kStrMethods = {
    {"trim", "fn() str"},           {"upper", "fn() str"},
    {"lower", "fn() str"},          {"lines", "fn() ([]str)"},
    {"chars", "fn() ([]str)"},      {"fields", "fn() ([]str)"},
    {"split", "fn(str) ([]str)"},   {"find", "fn(str) int?"},
    {"repeat", "fn(int) str"},      {"replace", "fn(str, str) str"},
    {"contains", "fn(str) bool"},   {"starts_with", "fn(str) bool"},
    {"ends_with", "fn(str) bool"},  {"trim_prefix", "fn(str) str"},
    {"trim_suffix", "fn(str) str"},
};
const std::vector<Row> kListMethods = {{"contains", "fn(T) bool"}};
const std::vector<Row> kMapMethods = {
    {"has", "fn(K) bool"},
    {"keys", "fn() ([]K)"},
    {"values", "fn() ([]V)"},
    // Removes the entry in place and yields nothing.
    {"delete", "fn(K)"},
};

Type resolve(const TypeExpr& t) {
  switch (t.kind) {
    case TypeKind::Named: {
      static const std::unordered_map<std::string_view, Kind> scalars = {
          {"int", Kind::Int}, {"float", Kind::Float}, {"bool", Kind::Bool},
          {"str", Kind::Str}, {"error", Kind::Error}, {"py", Kind::Py},
      };
      auto it = scalars.find(t.name.text);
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

using Members = std::unordered_map<std::string_view, Member>;

const Members* members_of(std::string_view module) {
  static const auto all = [] {
    std::unordered_map<std::string_view, Members> out;
    for (const auto& m : module_rows())
      for (const auto& r : m.rows) {
        Type t = parse_sig(r.sig);
        out[m.module][r.name] = Member{!t.is(Kind::Fn), t};
      }
    return out;
  }();
  auto it = all.find(module);
  return it == all.end() ? nullptr : &it->second;
}

using Methods = std::unordered_map<std::string_view, Type>;

Methods read_methods(const std::vector<Row>& rows) {
  Methods out;
  for (const auto& r : rows) out[r.name] = parse_sig(r.sig);
  return out;
}

// `t` with the placeholders replaced by `with` (T, K, V in order).
Type subst(Type t, const Type (&with)[3]) {
  switch (t.kind()) {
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

bool is_std_module(std::string_view name) {
  return name == "ctx" || name == "error" || name == "math" || name == "file" || name == "http" ||
         name == "test";
}

std::optional<Member> std_member(std::string_view module, std::string_view member) {
  const Members* ms = members_of(module);
  if (!ms) return std::nullopt;
  auto it = ms->find(member);
  if (it == ms->end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string_view, StructFields>> std_structs(std::string_view module) {
  if (module == "ctx") return {{"Ctx", {}}};
  if (module != "http") return {};
  const Type str = Type::of(Kind::Str);
  const Type headers = Type::map(str, str);
  return {
      {"Request", {{"method", str}, {"url", str}, {"body", str}, {"headers", headers}}},
      {"Response", {{"status", Type::of(Kind::Int)}, {"body", str}, {"headers", headers}}},
  };
}

std::optional<Type> builtin_method(Type receiver, std::string_view name) {
  static const Methods str = read_methods(kStrMethods);
  static const Methods list = read_methods(kListMethods);
  static const Methods map = read_methods(kMapMethods);
  const Methods* table = receiver.is(Kind::Str)    ? &str
                         : receiver.is(Kind::List) ? &list
                         : receiver.is(Kind::Map)  ? &map
                                                   : nullptr;
  if (!table) return std::nullopt;
  auto it = table->find(name);
  if (it == table->end()) return std::nullopt;
  if (receiver.is(Kind::Str)) return it->second;
  const Type with[3] = {receiver.elem(), receiver.elem(), receiver.value()};
  return subst(it->second, with);
}

}  // namespace kelvo
