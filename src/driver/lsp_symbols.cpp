#include "driver/lsp_symbols.h"

#include "base/json.h"
#include "driver/lsp_text.h"
#include "syntax/extent.h"
#include "syntax/parser.h"

namespace kelvo::lsp {

namespace {

constexpr int kField = 8;
constexpr int kFunction = 12;
constexpr int kStruct = 23;

std::string range_json(std::string_view text, Span from, Span to) {
  return "{\"start\":" + position_json(text, from) + ",\"end\":" + position_json(text, to) + "}";
}

std::string symbol_json(std::string_view text, const std::string& name, int kind, Span decl,
                        const std::string& children) {
  const Span at = name_position(text, decl, name);
  const Span end = token_end(text, at);
  JsonObject o;
  o.str("name", name).num("kind", kind);
  o.raw("range", range_json(text, decl, end)).raw("selectionRange", range_json(text, at, end));
  o.raw("children", "[" + children + "]");
  return o.text();
}

std::string fields_json(std::string_view text, const StructDecl& s) {
  std::string out;
  for (const auto& [field, type] : s.fields) {
    if (!out.empty()) out += ',';
    JsonObject o;
    const Span at = name_position(text, s.span, s.name.text);
    const std::string range = range_json(text, s.span, token_end(text, at));
    o.str("name", field.text).num("kind", kField).raw("range", range).raw("selectionRange", range);
    out += o.text();
  }
  return out;
}

}  // namespace

// Where `name` is written on the line of a declaration starting at
// `decl`; the declaration's start when it is not found there.
Span name_position(std::string_view text, Span decl, const std::string& name) {
  size_t start = 0;
  for (uint32_t l = 1; l < decl.line && start != std::string_view::npos; ++l) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos) return decl;
  const std::string_view line = text.substr(start, text.find('\n', start) - start);
  const size_t at = line.find(name);
  if (at == std::string_view::npos) return decl;
  uint32_t col = 1;
  for (size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return Span{decl.line, col};
}

std::string document_symbols(const std::string& text) {
  auto parsed = parse(text);
  if (!std::holds_alternative<Program>(parsed)) return "[]";
  std::string out;
  for (const Decl& d : std::get<Program>(parsed).decls) {
    std::string symbol;
    if (const auto* f = d.get<FnDecl>())
      symbol = symbol_json(text, f->name.text, kFunction, f->span, "");
    else if (const auto* s = d.get<StructDecl>())
      symbol = symbol_json(text, s->name.text, kStruct, s->span, fields_json(text, *s));
    if (symbol.empty()) continue;
    if (!out.empty()) out += ',';
    out += symbol;
  }
  return "[" + out + "]";
}

}  // namespace kelvo::lsp
