// One document's program loaded and checked with a record of its file:
// what hover, go to definition and completion read. The server keeps the
// last one whose text parsed, so a document being typed (`p.`) is still
// answered from the check before.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/record.h"
#include "load/loader.h"
#include "syntax/lexer.h"

namespace kelvo::lsp {

struct Analysis {
  Program program;
  CheckRecord record;
  // The canonical paths of the program's files; the document's first.
  std::vector<std::filesystem::path> files;
  std::string text;               // the document's text the program was loaded from
  Tokens tokens;                  // of `text`
  std::vector<uint32_t> closers;  // the tokens' enclosing closers

  // The expression of the record's file that starts at `at` with one of
  // the kinds, and its type.
  const std::pair<const Expr*, ExprTy>* expr_at(Span at,
                                                std::initializer_list<ExprKind> kinds) const;
  // The type of an expression the check reached.
  const ExprTy* type_of(const Expr& e) const;
  // The variable a name refers to, or kNoLocal.
  uint32_t local_of(const Expr& e) const;
  // The local variables in scope at `at`: the newest of each name.
  std::vector<const CheckRecord::Local*> visible(Span at) const;
  // The function or struct declared under `name` ("util.Double"), or null.
  const FnDecl* function(const std::string& name) const;
  const StructDecl* struct_decl(const std::string& name) const;
  // The path of a declaration's file.
  const std::filesystem::path* path_of(FileRef file) const;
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
