/*
 * Gathers the source files to format, formats each one in memory and turns the per-file results
 * into a single exit code. A file is read, formatted and compared with its own text before
 * anything is written, so one that is already in form is left untouched. Errors go to standard
 * error and the names listed by a check go to standard output.
 */
#include "driver/fmt_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/fileio.h"
#include "base/oserror.h"
#include "driver/test_runner.h"
#include "format/printer.h"
#include "project/manifest.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// The files to format, sorted component by component; nothing when no
// path is given outside a project.
std::optional<std::vector<fs::path>> find_files(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  if (paths.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // A working directory that can't be read ends the same way as one outside a project: no root,
    // so no list.
    auto root = ec ? std::nullopt : Project::find(cwd);
    if (!root) return std::nullopt;
    collect_kel(*root / "src", files);
  }
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      collect_kel(p, files);
    } else {
      // Whatever is not a directory is kept as a file, even a path that does not exist, so that
      // reading it later reports the reason.
      files.emplace_back(p);
    }
  }
  // Sorting removes nothing: a file named twice is processed twice.
  std::stable_sort(files.begin(), files.end());
  return files;
}

// A file's permission bits say whether it may be changed, even though
// replacing it would only need its directory to be writable.
std::optional<std::string> replace(const std::string& path, const std::string& text) {
  if (::access(path.c_str(), W_OK) != 0) return os_error_text(errno);
  return write_file_atomic(path, text);
}

enum class FileResult { Same, Changed, Failed };

FileResult fmt_file(const fs::path& path, bool check_only) {
  const std::string name = path.string();
  std::string text;
  if (auto why = read_source_file(name, text)) {
    std::fprintf(stderr, "error: %s: %s\n", name.c_str(), why->c_str());
    return FileResult::Failed;
  }
  auto formatted = fmt_source(text);
  if (auto* d = std::get_if<Diag>(&formatted)) {
    std::fprintf(stderr, "error: %s:%s\n", name.c_str(), to_string(*d).c_str());
    return FileResult::Failed;
  }
  const std::string& out = std::get<std::string>(formatted);
  if (out == text) return FileResult::Same;
  if (check_only) {
    std::printf("%s\n", name.c_str());
    return FileResult::Changed;
  }
  if (auto why = replace(name, out)) {
    std::fprintf(stderr, "error: %s: %s\n", name.c_str(), why->c_str());
    return FileResult::Failed;
  }
  return FileResult::Changed;
}

}  // namespace

int fmt_command(const std::vector<std::string>& paths, bool check_only) {
  auto files = find_files(paths);
  if (!files) {
    std::fprintf(stderr, "error: no paths given and no kelvo project found\n");
    return 1;
  }
  bool failed = false, listed = false;
  for (const fs::path& path : *files) {
    const FileResult r = fmt_file(path, check_only);
    failed |= r == FileResult::Failed;
    // A difference counts against the exit code only in a check; a file that was rewritten is a
    // success.
    listed |= r == FileResult::Changed && check_only;
    // Flushing after each file keeps the listed names in step with the unbuffered errors when both
    // streams go to one place.
    std::fflush(stdout);
  }
  return failed || listed ? 1 : 0;
}

}  // namespace kelvo
