// Whole-file reading shared by the loader and the file module, and the
// replacing writes of the project files.
#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Why text that is not UTF-8 is refused.
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr const char* kNotRegular = "is not a regular file";

// No limit beyond what memory allows.
constexpr size_t kNoSizeLimit = static_cast<size_t>(-1);

// Reads the whole file into `out` (appending), at most `limit` bytes: a
// larger file, or an endless one such as /dev/zero, fails once the limit is
// passed instead of exhausting memory. On failure returns the error text.
std::optional<std::string> read_whole_file(const std::string& path, std::string& out,
                                           size_t limit = kNoSizeLimit);

// The same, also requiring the content to be valid UTF-8.
std::optional<std::string> read_text_file(const std::string& path, std::string& out,
                                          size_t limit = kNoSizeLimit);

// The largest source file any stage reads (running, checking, testing,
// formatting, the language server): the syntax tree takes many times the
// text's size.
constexpr size_t kMaxSourceBytes = size_t{64} << 20;

// Reads a source file: valid UTF-8 of at most kMaxSourceBytes. A name in
// the file system must name a regular file: a named pipe, a device or a
// socket is refused with kNotRegular before anything is read from it, so a
// pipe that nobody writes to cannot block the reader, nor a device feed it
// forever. A pipe without a name of its own (standard input reached through
// /dev/stdin or /dev/fd/N, as a here-document or a process substitution
// is) is read as it comes.
std::optional<std::string> read_source_file(const std::string& path, std::string& out);

// Reads one line of `f` into `out` (replacing it), without its line end
// ("\n" and any "\r" before it). A line over `limit` bytes stops there,
// the rest of it left unread, instead of exhausting memory.
enum class LineRead { Line, End, Error, TooLong };
LineRead read_line(std::FILE* f, std::string& out, size_t limit);

// The error text of a file over `limit` bytes.
std::string too_large(size_t limit);

// Replaces the file's content with `text` through a temporary file in the
// same directory and a rename, so a reader or a crash half-way never sees a
// truncated file. A replaced file keeps its permission bits and, where
// allowed, its owner; a symbolic link stays a link and its target is
// replaced. A pipe or a device at the path is not replaced: the call fails
// with kNotRegular. On failure returns the system error text and leaves the
// old file as it was.
std::optional<std::string> write_file_atomic(const std::string& path, std::string_view text);

}  // namespace kelvo
