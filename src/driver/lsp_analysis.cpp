#include "driver/lsp_analysis.h"

#include <algorithm>
#include <map>

#include "base/fileio.h"
#include "base/utf8.h"
#include "check/check.h"
#include "driver/lsp_names.h"
#include "driver/pipeline.h"

namespace kelvo::lsp {

namespace {

bool before(Span a, Span b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

const std::pair<const Expr*, ExprTy>* Analysis::expr_at(
    Span at, std::initializer_list<ExprKind> kinds) const {
  for (const auto& entry : record.exprs)
    if (entry.first->span == at &&
        std::find(kinds.begin(), kinds.end(), entry.first->kind()) != kinds.end())
      return &entry;
  return nullptr;
}

const ExprTy* Analysis::type_of(const Expr& e) const {
  for (const auto& [x, t] : record.exprs)
    if (x == &e) return &t;
  return nullptr;
}

uint32_t Analysis::local_of(const Expr& e) const {
  for (const auto& [x, local] : record.uses)
    if (x == &e) return local;
  return CheckRecord::kNoLocal;
}

std::vector<const CheckRecord::Local*> Analysis::visible(Span at) const {
  std::map<std::string, const CheckRecord::Local*> newest;
  for (const auto& local : record.locals)
    if (!before(at, local.anchor) && !before(block_end(tokens, closers, local.anchor), at))
      newest[local.name] = &local;
  std::vector<const CheckRecord::Local*> out;
  for (const auto& [name, local] : newest) out.push_back(local);
  return out;
}

const FnDecl* Analysis::function(const std::string& name) const {
  for (const Decl& d : program.decls)
    if (const auto* f = d.get<FnDecl>(); f && f->name.text == name) return f;
  return nullptr;
}

const StructDecl* Analysis::struct_decl(const std::string& name) const {
  for (const Decl& d : program.decls)
    if (const auto* s = d.get<StructDecl>(); s && s->name.text == name) return s;
  return nullptr;
}

const std::filesystem::path* Analysis::path_of(FileRef file) const {
  for (const auto& path : files)
    if (file && utf8::sanitize(path.filename().string()) == *file) return &path;
  return nullptr;
}

Checked analyse(const std::filesystem::path& path, const SourceOverlay& overlay,
                bool require_main) {
  Checked out;
  auto loaded = load(path, &out.files, &overlay);
  if (auto* d = std::get_if<Diag>(&loaded)) {
    out.diags.push_back(std::move(*d));
    return out;
  }
  Analysis& a = out.analysis.emplace();
  a.program = std::move(std::get<Program>(loaded));
  a.files = out.files;
  const std::string entry = out.files.empty() ? path.string() : out.files.front().string();
  a.record.file = utf8::sanitize(std::filesystem::path(entry).filename().string());
  out.diags =
      check_with(a.program, CheckOptions{.require_main = require_main, .record = &a.record});
  // What a check from the command line stops at next: the project's pins
  // and its undeclared Python modules; nothing is synced.
  if (out.diags.empty())
    if (auto failed = provision_program(a.program, path, false)) out.diags = failed->diags;
  if (auto it = overlay.find(entry); it != overlay.end())
    a.text = it->second;
  else
    read_source_file(entry, a.text);
  if (auto tokens = lex(a.text); std::holds_alternative<Tokens>(tokens))
    a.tokens = std::move(std::get<Tokens>(tokens));
  a.closers = enclosing_closers(a.tokens);
  return out;
}

std::optional<uint32_t> unchanged_line(std::string_view from, std::string_view to, uint32_t line) {
  if (from == to) return line;
  const auto old_lines = lines_of(from), new_lines = lines_of(to);
  const size_t most = std::min(old_lines.size(), new_lines.size());
  size_t prefix = 0, suffix = 0;
  while (prefix < most && old_lines[prefix] == new_lines[prefix]) ++prefix;
  while (suffix < most - prefix &&
         old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
    ++suffix;
  if (line == 0) return std::nullopt;
  if (line - 1 < prefix) return line;
  if (line - 1 >= new_lines.size() - suffix)
    return static_cast<uint32_t>(line + old_lines.size() - new_lines.size());
  return std::nullopt;
}

}  // namespace kelvo::lsp
