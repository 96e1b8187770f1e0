#include "stdlib/file.h"

#include "base/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/oserror.h"
#include "base/symbols.h"
#include "base/utf8.h"

namespace kelvo::file {

namespace {

enum class Fn { Read, List, Write, Append, Mkdir, Remove, Exists };

struct Member {
  Fn fn;
  size_t argc;
};

std::optional<Member> member_of(Sym s) {
  static const auto table = [] {
    const std::pair<const char*, Member> entries[] = {
        {"read", {Fn::Read, 1}},     {"list", {Fn::List, 1}},   {"write", {Fn::Write, 2}},
        {"append", {Fn::Append, 2}}, {"mkdir", {Fn::Mkdir, 1}}, {"remove", {Fn::Remove, 1}},
        {"exists", {Fn::Exists, 1}},
    };
    std::vector<std::optional<Member>> t;
    for (const auto& [name, m] : entries) {
      const Sym sym = intern(name);
      if (t.size() <= sym) t.resize(sym + 1);
      t[sym] = m;
    }
    return t;
  }();
  return s < table.size() ? table[s] : std::nullopt;
}

// What went wrong, as the message's description: the system's text with its
// number, or a fixed text for failures that have none.
using Failure = std::optional<std::string>;

Failure os_failure(int err) { return os_error_text(err); }

// A path with a NUL byte cannot reach the system at all.
constexpr const char* kNulInPath = "path contains a nul byte";

Value error_value(Sym member, const std::string& path, const std::string& desc) {
  return Value::error(ErrVal{sym_text(member) + " " + path + ": " + desc, "", "", "", nullptr});
}

Value pair(Value v, Value err) { return Value::tuple({std::move(v), std::move(err)}); }

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Failure read_all(const std::string& path, std::string& out) { return read_text_file(path, out); }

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

Failure write_all(const std::string& path, const std::string& text, int flags) {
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
Value status(Sym member, const std::string& path, const Failure& f) {
  return f ? error_value(member, path, *f) : Value::none();
}

[[noreturn]] void bad(Interp& in, Sym member) {
  in.fault("file." + sym_text(member) + ": bad arguments");
}

}  // namespace

Value call(Interp& in, Sym member, Args& args) {
  const auto m = member_of(member);
  bool ok = m && args.size() == m->argc;
  for (size_t i = 0; ok && i < args.size(); ++i) ok = args[i].is(Value::Str);
  if (!ok) bad(in, member);
  const std::string& path = args[0].text();
  const bool nul = path.find('\0') != std::string::npos;
  switch (m->fn) {
    case Fn::Read: {
      std::string text;
      Failure f = nul ? Failure(kNulInPath) : read_all(path, text);
      if (f) return pair(Value::str(std::string()), error_value(member, path, *f));
      return pair(Value::str(std::move(text)), Value::none());
    }
    case Fn::List: {
      std::vector<std::string> names;
      Failure f = nul ? Failure(kNulInPath) : list_dir(path, names);
      if (f) return pair(Value::list({}), error_value(member, path, *f));
      std::vector<Value> items;
      items.reserve(names.size());
      for (std::string& n : names) items.push_back(Value::str(std::move(n)));
      return pair(Value::list(std::move(items)), Value::none());
    }
    case Fn::Write:
    case Fn::Append: {
      const int flags = m->fn == Fn::Write ? O_TRUNC : O_APPEND;
      return status(member, path,
                    nul ? Failure(kNulInPath) : write_all(path, args[1].text(), flags));
    }
    case Fn::Mkdir:
      return status(member, path, nul ? Failure(kNulInPath) : make_dirs(path));
    case Fn::Remove:
      return status(member, path, nul ? Failure(kNulInPath) : remove_path(path));
    case Fn::Exists:
      return Value::boolean(!nul && metadata_ok(path));
  }
  bad(in, member);
}

}  // namespace kelvo::file
