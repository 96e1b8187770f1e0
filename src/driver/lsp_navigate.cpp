#include "driver/lsp_navigate.h"

#include "driver/lsp_text.h"

namespace kelvo::lsp {

namespace {

bool word_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string unqualified(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

template <class D>
std::optional<Declaration> match(const D& d, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (d.name.text == n) return Declaration{d.file.value_or(""), d.span, unqualified(d.name.text)};
  return std::nullopt;
}

}  // namespace

std::optional<WordAt> word_at(std::string_view text, long long line, long long character) {
  const size_t at = offset_of(text, line, character);
  size_t begin = at, end = at;
  while (begin > 0 && word_char(text[begin - 1])) --begin;
  while (end < text.size() && word_char(text[end])) ++end;
  if (begin == end || (text[begin] >= '0' && text[begin] <= '9')) return std::nullopt;
  WordAt w{"", std::string(text.substr(begin, end - begin))};
  if (begin > 1 && text[begin - 1] == '.') {
    size_t q = begin - 1;
    while (q > 0 && word_char(text[q - 1])) --q;
    w.qualifier = std::string(text.substr(q, begin - 1 - q));
  }
  return w;
}

std::optional<Declaration> find_declaration(const Program& program, const WordAt& w,
                                            const std::string& stem) {
  std::vector<std::string> names;
  if (!w.qualifier.empty()) {
    names.push_back(w.qualifier + "." + w.word);
  } else {
    names.push_back(w.word);
    names.push_back(stem + "." + w.word);
  }
  for (const Decl& d : program.decls) {
    std::optional<Declaration> found;
    if (const auto* f = d.get<FnDecl>()) found = match(*f, names);
    if (const auto* s = d.get<StructDecl>()) found = match(*s, names);
    if (found) return found;
  }
  return std::nullopt;
}

std::string signature(std::string_view text, Span at) {
  size_t start = offset_of(text, at.line - 1, 0);
  const bool is_struct = text.substr(start).starts_with("struct");
  size_t end = is_struct ? text.find('}', start) : text.find('\n', start);
  end = end == std::string_view::npos ? text.size() : end + (is_struct ? 1 : 0);
  std::string sig(text.substr(start, end - start));
  if (!is_struct) {
    if (const size_t brace = sig.rfind('{'); brace != std::string::npos) sig.resize(brace);
    while (!sig.empty() && (sig.back() == ' ' || sig.back() == '\r')) sig.pop_back();
  }
  return sig;
}

}  // namespace kelvo::lsp
