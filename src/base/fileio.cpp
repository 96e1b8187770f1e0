#include "base/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "base/oserror.h"
#include "base/utf8.h"

namespace kelvo {

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

// After a read of `f` came back empty: true when that was only a stream
// the parent left non-blocking having nothing yet, once there is something
// to read (or an end or error to see) again.
bool waited_for_input(std::FILE* f) {
  if (!std::ferror(f) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  std::clearerr(f);
  pollfd ready{::fileno(f), POLLIN, 0};
  ::poll(&ready, 1, -1);
  return true;
}

}  // namespace

LineRead read_line(std::FILE* f, std::string& out, size_t limit) {
  out.clear();
  ::flockfile(f);
  int c = 0;
  for (;;) {
    errno = 0;
    c = getc_unlocked(f);
    if (c == EOF && waited_for_input(f)) continue;
    if (c == EOF || c == '\n') break;
    if (out.size() == limit) {
      ::ungetc(c, f);
      break;
    }
    out.push_back(static_cast<char>(c));
  }
  const bool failed = c == EOF && std::ferror(f);
  ::funlockfile(f);
  if (failed) return LineRead::Error;
  if (c == EOF && out.empty()) return LineRead::End;
  if (c != '\n' && c != EOF) return LineRead::TooLong;
  while (!out.empty() && out.back() == '\r') out.pop_back();
  return LineRead::Line;
}

std::string too_large(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (limit % kMiB == 0) return "file is larger than " + std::to_string(limit / kMiB) + " MiB";
  return "file is larger than " + std::to_string(limit) + " bytes";
}

namespace {

// Reads everything `fd` gives into `out`, at most `limit` bytes.
std::optional<std::string> read_fd(int fd, std::string& out, size_t limit) {
  // The size is only a hint: devices and pipes report none, and a file may
  // grow while it is read.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<size_t>(st.st_size);
    if (size > limit) return too_large(limit);
    out.reserve(out.size() + size);
  }
  size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    total += static_cast<size_t>(n);
    if (total > limit) return too_large(limit);
    out.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

// A pipe or socket whose path names no file: one reached through a
// descriptor's link, which resolves to a text such as "pipe:[1234]".
bool unnamed_stream(const std::string& path, const struct stat& st) {
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path, std::string& out,
                                           size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  FdCloser closer(fd);
  return read_fd(fd, out, limit);
}

std::optional<std::string> read_source_file(const std::string& path, std::string& out) {
  // Opening a named pipe for reading waits for a writer, unless it is
  // opened without blocking; what it is is known only once it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error_text(errno);
  FdCloser closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  if (!S_ISREG(st.st_mode) && !unnamed_stream(path, st)) return std::string(kNotRegular);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error_text(errno);
  if (auto why = read_fd(fd, out, kMaxSourceBytes)) return why;
  if (!utf8::valid(out)) return std::string(kNotUtf8);
  return std::nullopt;
}

std::optional<std::string> read_text_file(const std::string& path, std::string& out, size_t limit) {
  if (auto why = read_whole_file(path, out, limit)) return why;
  if (!utf8::valid(out)) return std::string(kNotUtf8);
  return std::nullopt;
}

namespace {

std::optional<std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

// The file a write through `path` lands in: a link's target.
std::string write_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  std::string target = std::filesystem::canonical(path, ec).string();
  return ec ? path : target;
}

// mkostemp makes the file private: keep the mode and owner of the file
// replaced, or give a new one the usual mode of a file others may read.
std::optional<std::string> take_over_mode(int fd, const std::string& path) {
  struct stat old;
  if (::stat(path.c_str(), &old) != 0) {
    if (::fchmod(fd, 0644) != 0) return os_error_text(errno);
    return std::nullopt;
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return os_error_text(errno);
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_file_atomic(const std::string& path, std::string_view text) {
  const std::string target = write_target(path);
  // The rename would put a file in the place of a pipe or a device (fmt of
  // /dev/stdin, whose link resolves to no path), so those are refused.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::string(kNotRegular);
  std::string tmp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  auto why = take_over_mode(fd, target);
  if (!why) why = write_all(fd, text);
  if (::close(fd) != 0 && !why) why = os_error_text(errno);
  if (!why && ::rename(tmp.c_str(), target.c_str()) != 0) why = os_error_text(errno);
  if (why) ::unlink(tmp.c_str());
  return why;
}

}  // namespace kelvo
