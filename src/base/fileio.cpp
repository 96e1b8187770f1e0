#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/oserror.h"
#include "base/utf8.h"

namespace kelvo {

std::optional<std::string> read_whole_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(out.size() + static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> read_text_file(const std::string& path, std::string& out) {
  if (auto why = read_whole_file(path, out)) return why;
  if (!utf8::valid(out)) return std::string("stream did not contain valid UTF-8");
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

}  // namespace

std::optional<std::string> write_file_atomic(const std::string& path, std::string_view text) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  auto why = write_all(fd, text);
  // mkostemp makes the file private: keep the mode of the file replaced,
  // or give a new one the usual mode of a file others may read.
  struct stat old;
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
  if (!why && ::fchmod(fd, mode) != 0) why = os_error_text(errno);
  if (::close(fd) != 0 && !why) why = os_error_text(errno);
  if (!why && ::rename(tmp.c_str(), path.c_str()) != 0) why = os_error_text(errno);
  if (why) ::unlink(tmp.c_str());
  return why;
}

}  // namespace kelvo
