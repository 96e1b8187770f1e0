// Between the editor's coordinates and the system's: file URIs and paths,
// protocol positions (zero-based lines, UTF-16 code units) and source
// positions (one-based lines, code point columns).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"

namespace kelvo::lsp {

std::string uri_of(const std::filesystem::path& path);
// The path of a file URI, or nothing for another scheme.
std::optional<std::filesystem::path> path_of(std::string_view uri);

// {"line":L,"character":C} for a source position of `text`.
std::string position_json(std::string_view text, Span at);
// The position just past the end of `text`.
std::string end_json(std::string_view text);

// The byte offset of a protocol position, clamped to the line and to the
// text: a position past the end is the end.
size_t offset_of(std::string_view text, long long line, long long character);

// The source position of a byte offset of `text`, and back; both clamp to
// the text.
Span span_of(std::string_view text, size_t offset);
size_t offset_of(std::string_view text, Span at);

// The starts of a text's lines, so that many positions of one text cost
// each the length of its own line rather than of the text before it. The
// text must outlive it.
class Lines {
 public:
  explicit Lines(std::string_view text);
  // One-based; empty past the end.
  std::string_view line(uint32_t number) const;
  std::string position_json(Span at) const;
  // The protocol's character (UTF-16 units into its line) of a position.
  long long character(Span at) const;
  // The position just past the token that starts at `at`.
  Span token_end(Span at) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

}  // namespace kelvo::lsp
