/*
 * Loads and checks a program for an editor and answers questions about the result by position,
 * expression, name or file. `analyse` fills an `Analysis` with the program, the check's record and
 * the entry file's text and tokens; the lookup tables over that record are built later, by the
 * first query that needs them. Files are known by their number in `files`, where 0 is the entry.
 * Text open in the editor is used in place of the copy on disk.
 */
#include "driver/lsp_analysis.h"

#include <algorithm>
#include <map>
#include <memory>

#include "base/fileio.h"
#include "base/utf8.h"
#include "check/check.h"
#include "driver/lsp_names.h"
#include "driver/pipeline.h"

namespace kelvo::lsp {

namespace {

bool before(Span a, Span b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// The pieces are views into `text`. A final line feed yields one more, empty line, so the result
// has at least one element even for empty text.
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

uint64_t position_key(uint32_t file, Span at) {
  return (uint64_t{file} << 44) ^ (uint64_t{at.line} << 20) ^ at.col;
}

}  // namespace

const std::pair<const Expr*, ExprTy>* Analysis::expr_at(Span at,
                                                        std::initializer_list<ExprKind> kinds,
                                                        uint32_t file) const {
  indexed();
  auto it = at_.find(position_key(file, at));
  if (it == at_.end()) return nullptr;
  // Several expressions can start at one position, as a call and its callee do, so `kinds` says
  // which are wanted and the first recorded match is taken. File and span are compared again
  // because keys can collide.
  for (const uint32_t i : it->second) {
    const auto& entry = record.exprs[i];
    if (expr_file_[i] == file && entry.first->span == at &&
        std::find(kinds.begin(), kinds.end(), entry.first->kind()) != kinds.end())
      return &entry;
  }
  return nullptr;
}

// Null for an expression the check did not record. The pointer leads into `record.exprs`, which
// must not change while it is in use.
const ExprTy* Analysis::type_of(const Expr& e) const {
  indexed();
  auto it = expr_index_.find(&e);
  return it == expr_index_.end() ? nullptr : &record.exprs[it->second].second;
}

uint32_t Analysis::local_of(const Expr& e) const {
  indexed();
  auto it = uses_.find(&e);
  return it == uses_.end() ? CheckRecord::kNoLocal : it->second;
}

uint32_t Analysis::file_of(const Expr& e) const {
  indexed();
  auto it = expr_index_.find(&e);
  return it == expr_index_.end() ? kNoFile : expr_file_[it->second];
}

// Looks the file up by the address of its entry, so the reference must point into this program's
// own file list; an equal name held elsewhere is not found.
uint32_t Analysis::file_of(FileRef f) const {
  if (!f) return kNoFile;
  auto it = file_numbers_.find(&*f);
  return it == file_numbers_.end() ? kNoFile : it->second;
}

std::vector<const CheckRecord::Local*> Analysis::visible(Span at) const {
  // A later local replaces an earlier one of the same name, so an inner declaration hides the
  // outer one, and the result comes out sorted by name. Both ends of the scope count as inside.
  // Only locals of file 0 are considered, because `tokens` and `closers` describe that file alone.
  std::map<std::string, const CheckRecord::Local*> newest;
  for (const auto& local : record.locals)
    if (file_of(local.file) == 0 && !before(at, local.anchor) &&
        !before(block_end(tokens, closers, local.anchor), at))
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
  const uint32_t n = file_of(file);
  return n < files.size() ? &files[n] : nullptr;
}

// Loads a file on its first use and keeps it. Each source has its own allocation, so a returned
// reference stays good while others are loaded. A number out of range gives a shared empty source.
const Source& Analysis::source(uint32_t file) const {
  static const Source kNone;
  if (file >= files.size()) return kNone;
  if (sources_.size() < files.size()) sources_.resize(files.size());
  if (!sources_[file]) {
    auto s = std::make_unique<Source>();
    // The entry uses the very text that was analysed; another file prefers the editor's text and
    // is read from disk only when it has none.
    if (file == 0) {
      s->text = text;
    } else if (file < open_texts_.size() && open_texts_[file]) {
      s->text = *open_texts_[file];
    } else {
      read_source_file(files[file].string(), s->text);
    }
    // Text that does not lex keeps its text but has no tokens.
    if (auto lexed = lex(s->text); std::holds_alternative<Tokens>(lexed))
      s->tokens = std::move(std::get<Tokens>(lexed));
    s->closers = enclosing_closers(s->tokens);
    sources_[file] = std::move(s);
  }
  return *sources_[file];
}

// Needs `program` and `files` in place, since it numbers the files by the addresses of the
// program's entries. It also keeps the overlay's texts for `source`, which has no access to the
// overlay later.
void Analysis::index(const SourceOverlay& overlay) {
  if (program.files)
    for (uint32_t i = 0; i < program.files->size() && i < files.size(); ++i)
      file_numbers_[&(*program.files)[i]] = i;
  open_texts_.resize(files.size());
  for (uint32_t i = 0; i < files.size(); ++i)
    if (auto it = overlay.find(files[i].string()); it != overlay.end()) open_texts_[i] = it->second;
}

// Built on the first question, not with the check: publishing diagnostics
// needs none of it.
void Analysis::indexed() const {
  if (indexed_) return;
  indexed_ = true;
  // If an expression was recorded twice, its first entry is the one found.
  for (uint32_t i = 0; i < record.exprs.size(); ++i) expr_index_.emplace(record.exprs[i].first, i);
  for (const auto& [e, local] : record.uses) uses_.emplace(e, local);
  // Each declaration's expressions are in its file.
  expr_file_.assign(record.exprs.size(), kNoFile);
  for (const Decl& d : program.decls) {
    // A declaration whose file is unknown is skipped, and its expressions keep `kNoFile`.
    const uint32_t file = file_of(d.file());
    if (file == kNoFile) continue;
    // The lambda is passed to itself because it can't name itself in its own body. It goes down
    // through expressions and blocks, including expressions the check did not record, as those may
    // contain recorded ones.
    auto walk = [&](auto& self, const auto& node) -> void {
      for_each_child(node, Overload{[&](const Expr& e) {
                                      if (auto it = expr_index_.find(&e); it != expr_index_.end())
                                        expr_file_[it->second] = file;
                                      self(self, e);
                                    },
                                    [&](const Block& b) {
                                      for (const Stmt& st : b) self(self, st);
                                    },
                                    [&](const TypeExpr&) {}, [&](const Name&, NameRole) {}});
    };
    walk(walk, d);
  }
  // Has to come after the walk, as the key includes the file number found there.
  for (uint32_t i = 0; i < record.exprs.size(); ++i)
    at_[position_key(expr_file_[i], record.exprs[i].first->span)].push_back(i);
}

// When loading fails, the result has that one diagnostic and no analysis. Errors from the check
// still leave an analysis, so queries work on a program that does not pass.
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
  // The entry is the first file loaded, which need not be spelled like `path`; the overlay is
  // searched under this name.
  const std::string entry = out.files.empty() ? path.string() : out.files.front().string();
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
  a.index(overlay);
  return out;
}

std::optional<uint32_t> unchanged_line(std::string_view from, std::string_view to, uint32_t line) {
  if (from == to) return line;
  const auto old_lines = lines_of(from), new_lines = lines_of(to);
  const size_t most = std::min(old_lines.size(), new_lines.size());
  size_t prefix = 0, suffix = 0;
  while (prefix < most && old_lines[prefix] == new_lines[prefix]) ++prefix;
  // The suffix may use only lines the prefix left over; otherwise repeated lines could be counted
  // at both ends.
  while (suffix < most - prefix &&
         old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
    ++suffix;
  // Lines count from 1, and a 0 would wrap around in the subtraction below.
  if (line == 0) return std::nullopt;
  if (line - 1 < prefix) return line;
  if (line - 1 >= new_lines.size() - suffix)
    return static_cast<uint32_t>(line + old_lines.size() - new_lines.size());
  return std::nullopt;
}

}  // namespace kelvo::lsp
