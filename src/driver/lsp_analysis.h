// One document's program loaded and checked with a record of every file of
// it: what hover, go to definition, references, rename and completion
// read. The server keeps the last one whose text parsed, so a document
// being typed (`p.`) is still answered from the check before.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/record.h"
#include "load/loader.h"
#include "syntax/lexer.h"

namespace kelvo::lsp {

inline constexpr uint32_t kNoFile = UINT32_MAX;

// One file of the program as the check read it, lexed when first asked for.
struct Source {
  std::string text;
  Tokens tokens;
  std::vector<uint32_t> closers;  // the tokens' enclosing closers
};

struct Analysis {
  Program program;
  CheckRecord record;
  // The canonical paths of the program's files; the document's first. File
  // number i is the file of the i-th entry of the program's file table.
  std::vector<std::filesystem::path> files;
  std::string text;               // the document's text the program was loaded from
  Tokens tokens;                  // of `text`
  std::vector<uint32_t> closers;  // the tokens' enclosing closers

  // The expression of file `file` that starts at `at` with one of the
  // kinds, and its type.
  const std::pair<const Expr*, ExprTy>* expr_at(Span at, std::initializer_list<ExprKind> kinds,
                                                uint32_t file = 0) const;
  // The type of an expression the check reached.
  const ExprTy* type_of(const Expr& e) const;
  // The variable a name refers to, or kNoLocal.
  uint32_t local_of(const Expr& e) const;
  // The file number of a recorded expression, a declaration's file or a
  // variable; kNoFile when not known.
  uint32_t file_of(const Expr& e) const;
  uint32_t file_of(FileRef f) const;
  // The local variables of the document in scope at `at`: the newest of
  // each name.
  std::vector<const CheckRecord::Local*> visible(Span at) const;
  // The function or struct declared under `name` ("util.Double"), or null.
  const FnDecl* function(const std::string& name) const;
  const StructDecl* struct_decl(const std::string& name) const;
  // The path of a declaration's file.
  const std::filesystem::path* path_of(FileRef file) const;
  // File number `file` as the check read it, lexed.
  const Source& source(uint32_t file) const;

  // After the check: the program's files by their table entries, and the
  // texts of the files the editor has open.
  void index(const SourceOverlay& overlay);

 private:
  // The record's entries by expression and by position, built when first
  // asked for.
  void indexed() const;
  mutable bool indexed_ = false;
  mutable std::unordered_map<const Expr*, uint32_t> expr_index_;  // -> record.exprs
  mutable std::unordered_map<const Expr*, uint32_t> uses_;        // -> record.locals
  mutable std::vector<uint32_t> expr_file_;                       // per record.exprs entry
  mutable std::unordered_map<uint64_t, std::vector<uint32_t>> at_;
  std::unordered_map<const std::string*, uint32_t> file_numbers_;
  mutable std::vector<std::unique_ptr<Source>> sources_;
  std::vector<std::optional<std::string>> open_texts_;
};

// What checking the program of the document at `path` found: every
// diagnostic, the files read and, when the program loaded, its analysis.
struct Checked {
  std::vector<Diag> diags;
  std::vector<std::filesystem::path> files;
  std::optional<Analysis> analysis;
};
// Runs on the calling thread: the caller gives it a deep stack.
Checked analyse(const std::filesystem::path& path, const SourceOverlay& overlay, bool require_main);

// The line of `from` that line `line` of `to` was, when `to` differs from
// `from` only in the lines between; nothing for a line among those.
std::optional<uint32_t> unchanged_line(std::string_view from, std::string_view to, uint32_t line);

}  // namespace kelvo::lsp
