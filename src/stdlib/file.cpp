#include "stdlib/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/fileio.h"
#include "base/messages.h"
#include "base/oserror.h"
#include "base/utf8.h"
#include "runtime/blocking.h"
#include "runtime/budget.h"
#include "runtime/host.h"

namespace kelvo::file {

namespace {

// What went wrong, as the message's description: the system's text with its
// number, or a fixed text for failures that have none.
using Failure = std::optional<std::string>;

Failure os_failure(int err) { return os_error_text(err); }

// A path with a NUL byte cannot reach the system at all.
constexpr const char* kNulInPath = "path contains a nul byte";

Value error_value(const char* member, const std::string& path, const std::string& desc) {
  return Value::error(ErrVal{member + (" " + path) + ": " + desc, "", "", "", nullptr});
}

Value pair(Value v, Value err) { return Value::tuple({std::move(v), std::move(err)}); }

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// At most the longest string a program may hold: a larger file would make
// a string no other path may build.
Failure read_all(const std::string& path, std::string& out, size_t limit) {
  return read_text_file(path, out, limit);
}

Failure list_dir(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return os_failure(errno);
  // An entry that cannot be read ends the listing with what was read.
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(utf8::sanitize(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return std::nullopt;
}

Failure write_all(const std::string& path, std::string_view text, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) return os_failure(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_failure(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return os_failure(errno);
  return std::nullopt;
}

// Creates the directory and every missing parent; an existing directory is
// success.
Failure make_dirs(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST && !is_dir(prefix))
      return os_failure(errno);
  }
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  const int err = errno;
  if (err == EEXIST && is_dir(path)) return std::nullopt;
  return os_failure(err);
}

Failure remove_path(const std::string& path) {
  struct stat st;
  // A symbolic link is removed itself, whatever it points to.
  const bool dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return os_failure(errno);
  return std::nullopt;
}

// The result of a member that yields a single `error?` value.
Value status(const char* member, const std::string& path, const Failure& f) {
  return f ? error_value(member, path, *f) : Value::none();
}

// The path argument, after checking that there are `argc` arguments and
// all of them are strings.
std::string path_arg(Host& h, Args& args, size_t argc, const char* member) {
  bool ok = args.size() == argc;
  for (size_t i = 0; ok && i < args.size(); ++i) ok = args[i].is(Value::Str);
  if (!ok) h.fault(std::string("file.") + member + ": bad arguments");
  blocking::before_blocking();
  return std::string(args[0].text());
}

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

Value read_member(Host& h, const Value&, Args& args) {
  const std::string& path = path_arg(h, args, 1, "read");
  std::string text;
  const size_t limit = memory::str_cap;
  Failure f = has_nul(path) ? Failure(kNulInPath) : read_all(path, text, limit);
  if ((f && *f == too_large(limit)) || (!f && !str_fits(text.size()))) h.fault(msg::kStrTooLarge);
  if (f) return pair(Value::str(std::string()), error_value("read", path, *f));
  return pair(Value::str(std::move(text)), Value::none());
}

Value list_member(Host& h, const Value&, Args& args) {
  const std::string& path = path_arg(h, args, 1, "list");
  std::vector<std::string> names;
  Failure f = has_nul(path) ? Failure(kNulInPath) : list_dir(path, names);
  if (f) return pair(Value::list({}), error_value("list", path, *f));
  ValueArray items;
  items.reserve(names.size());
  for (std::string& n : names) items.push_back(Value::str(std::move(n)));
  return pair(Value::list(std::move(items)), Value::none());
}

template <bool kAppend>
Value write_member(Host& h, const Value&, Args& args) {
  const char* member = kAppend ? "append" : "write";
  const std::string& path = path_arg(h, args, 2, member);
  return status(member, path,
                has_nul(path) ? Failure(kNulInPath)
                              : write_all(path, args[1].text(), kAppend ? O_APPEND : O_TRUNC));
}

Value mkdir_member(Host& h, const Value&, Args& args) {
  const std::string& path = path_arg(h, args, 1, "mkdir");
  return status("mkdir", path, has_nul(path) ? Failure(kNulInPath) : make_dirs(path));
}

Value remove_member(Host& h, const Value&, Args& args) {
  const std::string& path = path_arg(h, args, 1, "remove");
  return status("remove", path, has_nul(path) ? Failure(kNulInPath) : remove_path(path));
}

Value exists_member(Host& h, const Value&, Args& args) {
  const std::string& path = path_arg(h, args, 1, "exists");
  return Value::boolean(!has_nul(path) && metadata_ok(path));
}

constexpr LibMember kFile[] = {
    {"read", "fn(str) (str, error?)", read_member},
    {"list", "fn(str) ([]str, error?)", list_member},
    {"write", "fn(str, str) error?", write_member<false>},
    {"append", "fn(str, str) error?", write_member<true>},
    {"mkdir", "fn(str) error?", mkdir_member},
    {"remove", "fn(str) error?", remove_member},
    {"exists", "fn(str) bool", exists_member},
};

}  // namespace

const Library& library() {
  static constexpr Library lib{"file", kFile};
  return lib;
}

}  // namespace kelvo::file
