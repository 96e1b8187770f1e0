/*
 * Answers an editor's questions about the shape of a document: its outline, the symbols matching a
 * query and the regions to fold. Each public function lexes or parses the text it is given and
 * keeps nothing between calls. The parser supplies the declarations and where they start; a search
 * of the line or the tokens then finds the name, and bracket matching finds the end of the body.
 * Positions stay one-based source positions until range_json or fold_json writes them out
 * zero-based.
 */
#include "driver/lsp_symbols.h"

#include "base/json.h"
#include "driver/lsp_names.h"
#include "driver/lsp_text.h"
#include "syntax/extent.h"
#include "syntax/parser.h"

namespace kelvo::lsp {

namespace {

// The protocol's SymbolKind numbers for a field, a function and a struct.
constexpr int kField = 8;
constexpr int kFunction = 12;
constexpr int kStruct = 23;

std::string range_json(std::string_view text, Span from, Span to) {
  return "{\"start\":" + position_json(text, from) + ",\"end\":" + position_json(text, to) + "}";
}

// The end of the line `at` is on, before any comment: a field's type ends
// there, or at a comma.
Span line_end(std::string_view text, Span at) {
  // The scan runs over bytes, so the position is turned into an offset and back. From `age` in
  // `age: int  // years` it stops at the comment, and trimming the two spaces leaves the end of
  // `int`.
  const size_t start = offset_of(text, at);
  size_t end = start;
  while (end < text.size() && text[end] != '\n' && text[end] != ',' &&
         text.compare(end, 2, "//") != 0)
    ++end;
  // Carriage returns are trimmed too, so CRLF files give the same ends; the bound at `start` keeps
  // the end from falling before the position asked for.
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
  // A line of UINT32_MAX means no body was found; the range then ends with the name, which keeps
  // selectionRange inside range as the protocol requires.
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
    // A field missing from the tokens falls back to the struct's start, so the entry still has a
    // valid range.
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
  // On a last line without a newline the length comes from npos and is still huge; substr cuts it
  // to the end of the text.
  const std::string_view line = text.substr(start, text.find('\n', start) - start);
  const size_t at = line.find(name);
  if (at == std::string_view::npos) return decl;
  uint32_t col = 1;
  // Columns count code points: UTF-8 continuation bytes (binary 10xxxxxx) add nothing. A name at
  // byte 3, behind a two-byte letter and a space, gets column 1 + 1 + 0 + 1 = 3.
  for (size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return Span{decl.line, col};
}

std::string document_symbols(const std::string& text) {
  auto parsed = parse(text);
  // The parsed program does not give the place of each closing brace, so the text is lexed as
  // well; the closers are worked out once and shared by all the declarations.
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
    // Imports and other declarations leave `symbol` empty and must be skipped before the comma is
    // added, or the array would not be valid JSON.
    if (symbol.empty()) continue;
    if (!out.empty()) out += ',';
    out += symbol;
  }
  return "[" + out + "]";
}

namespace {

// Substring search that folds ASCII letters only: `dl` is found in `ReadLine` at index 3. An empty
// query matches every name, since nothing is left to compare.
bool holds(std::string_view name, std::string_view query) {
  if (query.size() > name.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i + query.size() <= name.size(); ++i) {
    size_t k = 0;
    while (k < query.size() && lower(name[i + k]) == lower(query[k])) ++k;
    if (k == query.size()) return true;
  }
  return false;
}

// Takes lines already made zero-based; a null `kind` leaves the member out, which the protocol
// allows.
std::string fold_json(uint32_t start, uint32_t end, const char* kind) {
  std::string o = "{\"startLine\":" + std::to_string(start) + ",\"endLine\":" + std::to_string(end);
  if (kind) o += std::string(",\"kind\":\"") + kind + "\"";
  return o + "}";
}

}  // namespace

std::string matching_symbols(const std::string& text, const std::string& uri,
                             const std::string& module, const std::string& query) {
  auto parsed = parse(text);
  if (!std::holds_alternative<Program>(parsed)) return "";
  std::string out;
  for (const Decl& d : std::get<Program>(parsed).decls) {
    const auto* f = d.get<FnDecl>();
    const auto* s = d.get<StructDecl>();
    if (!f && !s) continue;
    const std::string& name = f ? f->name.text : s->name.text;
    if (!holds(name, query)) continue;
    const Span at = name_position(text, d.span(), name);
    JsonObject o;
    o.str("name", name).num("kind", f ? kFunction : kStruct);
    o.raw("location", "{\"uri\":" + json_string(uri) +
                          ",\"range\":" + range_json(text, at, token_end(text, at)) + "}");
    if (!module.empty()) o.str("containerName", module);
    // The comma after each object lets results for several texts be appended without looking at
    // what came before.
    out += o.text() + ",";
  }
  return out;
}

std::string folding_ranges(const std::string& text) {
  // Only the lexer is needed, so a text that does not parse still folds; lex_trivia also returns
  // the comments, which are not among the tokens.
  auto lexed = lex_trivia(text);
  if (!std::holds_alternative<LexResult>(lexed)) return "[]";
  const LexResult& r = std::get<LexResult>(lexed);
  const Tokens& t = r.tokens;
  std::string out;
  // Takes one-based lines, both included, and drops a region that does not reach a second line, so
  // the callers need not test for it.
  auto add = [&](uint32_t first, uint32_t last, const char* kind) {
    if (last <= first) return;
    out += (out.empty() ? "" : ",") + fold_json(first - 1, last - 1, kind);
  };
  // A bracket's region ends on the line before its closer, which stays in
  // view.
  std::vector<size_t> open;
  for (size_t i = 0; i < t.size(); ++i) {
    const Token::Kind k = t[i].tok.kind;
    if (k == Token::LBrace || k == Token::LParen || k == Token::LBracket) open.push_back(i);
    if ((k == Token::RBrace || k == Token::RParen || k == Token::RBracket) && !open.empty()) {
      add(t[open.back()].span.line, t[i].span.line - 1, nullptr);
      open.pop_back();
    }
  }
  const auto& comments = r.trivia.comments;
  for (size_t i = 0; i < comments.size();) {
    size_t j = i;
    // A run grows only through comments alone on their lines and on consecutive lines; a comment
    // behind code neither joins nor starts one.
    while (j + 1 < comments.size() && comments[j + 1].own_line && comments[i].own_line &&
           comments[j + 1].line == comments[j].line + 1)
      ++j;
    add(comments[i].line, comments[j].line, "comment");
    i = j + 1;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    // An import counts only at the start of a line: as the first token or right after a newline
    // token.
    if (t[i].tok.kind != Token::Import || (i > 0 && t[i - 1].tok.kind != Token::Newline)) continue;
    size_t j = i;
    for (size_t k = i + 1; k < t.size(); ++k) {
      if (t[k].tok.kind == Token::Import)
        j = k;
      else if (t[k].tok.kind != Token::Newline && t[k].tok.kind != Token::Str &&
               t[k].tok.kind != Token::Py)
        break;
    }
    add(t[i].span.line, t[j].span.line, "imports");
    i = j;
  }
  return "[" + out + "]";
}

}  // namespace kelvo::lsp
