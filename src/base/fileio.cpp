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

}  // namespace kelvo
