#include "driver/lsp_symbols.h"

#include "base/json.h"
#include "driver/lsp_names.h"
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

// The end of the line `at` is on, before any comment: a field's type ends
// there, or at a comma.
Span line_end(std::string_view text, Span at) {
  const size_t start = offset_of(text, at);
  size_t end = start;
  while (end < text.size() && text[end] != '\n' && text[end] != ',' &&
         text.compare(end, 2, "//") != 0)
    ++end;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return span_of(text, end);
}

// A declaration's range runs to the `}` of its body.
std::string symbol_json(std::string_view text, const Tokens& tokens,
                        const std::vector<uint32_t>& closers, const std::string& name, int kind,
                        Span decl, const std::string& children) {
  const Span at = name_position(text, decl, name);
  const Span end = token_end(text, at);
  Span body_end = block_end(tokens, closers, decl);
  body_end = body_end.line == UINT32_MAX ? end : token_end(text, body_end);
  JsonObject o;
  o.str("name", name).num("kind", kind);
  o.raw("range", range_json(text, decl, body_end)).raw("selectionRange", range_json(text, at, end));
  o.raw("children", "[" + children + "]");
  return o.text();
}

// Each field from its name to the end of its type.
std::string fields_json(std::string_view text, const Tokens& tokens, const StructDecl& s) {
  std::string out;
  for (const auto& [field, type] : s.fields) {
    const Span at = field_name(tokens, s.span, field.text).value_or(s.span);
    const Span end = token_end(text, at);
    if (!out.empty()) out += ',';
    JsonObject o;
    o.str("name", field.text).num("kind", kField);
    o.raw("range", range_json(text, at, line_end(text, at)));
    o.raw("selectionRange", range_json(text, at, end));
    o.raw("children", "[]");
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
  auto lexed = lex(text);
  if (!std::holds_alternative<Program>(parsed) || !std::holds_alternative<Tokens>(lexed))
    return "[]";
  const Tokens& tokens = std::get<Tokens>(lexed);
  const std::vector<uint32_t> closers = enclosing_closers(tokens);
  std::string out;
  for (const Decl& d : std::get<Program>(parsed).decls) {
    std::string symbol;
    if (const auto* f = d.get<FnDecl>())
      symbol = symbol_json(text, tokens, closers, f->name.text, kFunction, f->span, "");
    else if (const auto* s = d.get<StructDecl>())
      symbol = symbol_json(text, tokens, closers, s->name.text, kStruct, s->span,
                           fields_json(text, tokens, *s));
    if (symbol.empty()) continue;
    if (!out.empty()) out += ',';
    out += symbol;
  }
  return "[" + out + "]";
}

}  // namespace kelvo::lsp
