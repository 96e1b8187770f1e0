/*
 * Keeps a project's lock and virtual environment in step with its declared dependencies by means
 * of two comparisons. The lock begins with a stamp of the manifest, so a changed requirement
 * recompiles it; the marker holds the Python version and a hash of the lock, so a changed lock
 * rebuilds the environment. ensure_env takes the EnvLock and leaves the work to ensure_env_held.
 * The lock has to cover the comparisons as well as the changes, or two processes could both decide
 * to rebuild.
 */
#include "project/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/fileio.h"
#include "base/oserror.h"
#include "base/siphash.h"
#include "base/text.h"
#include "project/progress.h"
#include "project/uv.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::string text;
  if (read_whole_file(path.string(), text)) return std::nullopt;
  return text;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

fs::path marker_path(const Project& p) { return p.root / ".kelvo" / "synced"; }

bool present(const fs::path& path) { return metadata_ok(path.string()); }

// A missing lock is current only when nothing is declared. Otherwise its first line must equal the
// stamp computed from the manifest now.
bool lock_current(const Project& p) {
  auto lock = read_file(p.lock_path());
  if (!lock) return p.py_deps.empty();
  return first_line(*lock) == p.manifest_stamp();
}

std::optional<std::string> create_venv(const Project& p, const std::string& uv,
                                       Progress& progress) {
  progress.show("creating the environment .kelvo/venv for python " + p.python, {});
  return uv_run(uv, p.root, {"venv", ".kelvo/venv", "--python", p.python});
}

// Builds the environment anew from the lock and records which lock it
// holds. The old marker goes first: an environment half rebuilt must never
// pass for the one the marker named.
std::optional<std::string> rebuild_venv(const Project& p, const std::string& uv,
                                        const std::string& lock, const std::string& wanted) {
  Progress progress;
  std::error_code ec;
  fs::remove(marker_path(p), ec);
  fs::remove_all(p.venv(), ec);
  if (ec) return "rebuild venv: " + system_error_text(ec);
  if (auto why = create_venv(p, uv, progress)) return why;
  const std::string python = (p.venv() / "bin" / "python").string();
  progress.show("installing", package_lines(lock));
  // --python points uv at the new environment's own interpreter, so the packages land there.
  if (auto why = uv_run(uv, p.root, {"pip", "sync", "--python", python, "kelvo.lock"})) return why;
  fs::create_directories(p.root / ".kelvo", ec);
  // Written only once the install has succeeded. The next run compares it with the same string to
  // skip the rebuild.
  if (auto why = write_file_atomic(marker_path(p).string(), wanted))
    return "write sync marker: " + *why;
  return std::nullopt;
}

// Why a declared dependency cannot become one line of requirements, if it
// cannot: the name must be a distribution name (extras allowed), and a
// version, written right after the name, must begin with an operator (a
// bare "1.26" would turn numpy's line into numpy1.26, another distribution)
// and stay on its line.
std::optional<std::string> unusable(const std::string& name, const PyDep& dep) {
  if (!is_distribution_name(name))
    return "py-deps " + quote(name) +
           ": not a distribution name (a version requirement is written as its value)";
  if (dep.version.find_first_of("\r\n") != std::string::npos)
    return "py-deps " + name + ": version " + quote(dep.version) + " holds a line break";
  // An empty version stands in as '=' and passes, since it adds nothing to the name. ">=1.26"
  // passes by its operator, while "1.26" is refused with the advice to write "==1.26".
  const char c = dep.version.empty() ? '=' : dep.version[0];
  if (dep.version != "*" &&
      (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
    return "py-deps " + name + ": version " + quote(dep.version) + " has no operator; write " +
           quote("==" + dep.version) + " for exactly that version";
  return std::nullopt;
}

// Accepts ASCII only, whatever the locale, unlike std::isalnum.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of_set(std::string_view text, std::string_view punctuation) {
  for (char c : text)
    if (!ascii_alnum(c) && punctuation.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

// Matched by hand: std::regex would link the C++ library's locale machinery
// into every binary that can sync a project, about 450 KB of code and
// tables of which the loader fixes up and maps a part at every start.
bool is_distribution_name(std::string_view name) {
  const size_t open = name.find('[');
  const std::string_view base = name.substr(0, open);
  // The test for empty comes first because front and back need a character. "-pkg" and "pkg-" both
  // fail here.
  if (base.empty() || !ascii_alnum(base.front()) || !ascii_alnum(base.back()) ||
      !all_of_set(base, "._-"))
    return false;
  if (open == std::string_view::npos) return true;
  const std::string_view extras = name.substr(open);
  // The size is tested first: for "pkg[" the extras are one character long, and size() - 2 would
  // wrap around. Empty brackets, as in "pkg[]", are accepted.
  return extras.size() >= 2 && extras.back() == ']' &&
         all_of_set(extras.substr(1, extras.size() - 2), "._, -");
}

// Results are kept on disk in the lock's stamp and in the marker, so a change to this function
// makes existing locks and environments count as stale.
uint64_t cheap_hash(std::string_view text) {
  std::string bytes(text);
  bytes += '\xff';
  return siphash13(0, 0, bytes);
}

// Used both as uv's input and for the stamp. A numpy entry of ">=1.26" gives "numpy>=1.26", and a
// requests entry of "*" gives just "requests".
std::string Project::requirement_lines() const {
  std::string lines;
  for (const auto& [name, dep] : py_deps)
    lines += name + (dep.version == "*" ? "" : dep.version) + "\n";
  return lines;
}

// The Python pin is hashed too, so changing it alone makes the lock stale. The leading # makes the
// line a comment when uv reads the lock.
std::string Project::manifest_stamp() const {
  return "# kelvo-manifest: " + std::to_string(cheap_hash(python + "\n" + requirement_lines()));
}

std::optional<std::string> Project::compile_lock(const std::string& uv) const {
  // Without dependencies the right lock is no lock at all, which lock_current accepts.
  if (py_deps.empty()) {
    std::error_code ec;
    fs::remove(lock_path(), ec);
    return std::nullopt;
  }
  for (const auto& [name, dep] : py_deps)
    if (auto why = unusable(name, dep)) return why;
  std::string pinned;
  Progress progress;
  progress.show("resolving", package_lines(requirement_lines()));
  // The final "-" makes uv read the requirements from its standard input.
  if (auto why =
          uv_run(uv, root, {"pip", "compile", "--python-version", python, "--no-header", "-"},
                 requirement_lines(), &pinned))
    return why;
  if (auto why = write_file_atomic(lock_path().string(), manifest_stamp() + "\n" + pinned))
    return "write lock: " + *why;
  return std::nullopt;
}

// A caller that already holds the EnvLock must use ensure_env_held instead: take opens the
// directory anew, and flock would then wait for the caller's own lock.
std::optional<std::string> Project::ensure_env(const std::string& uv) const {
  auto lock = EnvLock::take(root);
  if (auto* why = std::get_if<std::string>(&lock)) return *why;
  return ensure_env_held(*this, uv);
}

std::optional<std::string> ensure_env_held(const Project& p, const std::string& uv) {
  if (!lock_current(p)) {
    if (auto why = p.compile_lock(uv)) return why;
  }
  // With nothing to install, an existing environment is kept without a look at the marker.
  if (p.py_deps.empty() && !present(p.lock_path())) {
    if (present(p.venv())) return std::nullopt;
    Progress progress;
    return create_venv(p, uv, progress);
  }
  auto lock = read_file(p.lock_path());
  if (!lock) return std::string("kelvo.lock missing; run: kelvo py add <pkg>");
  const std::string wanted = p.python + ":" + std::to_string(cheap_hash(*lock));
  // A marker that cannot be read yields nothing, which equals no string, so the environment is
  // rebuilt.
  if (present(p.venv()) && read_file(marker_path(p)) == wanted) return std::nullopt;
  return rebuild_venv(p, uv, *lock, wanted);
}

std::variant<EnvLock, std::string> EnvLock::take(const fs::path& root) {
  const fs::path dir = root / ".kelvo";
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return "lock .kelvo: " + os_error_text(errno);
  // Close-on-exec keeps the descriptor out of programs run meanwhile; an inherited copy would hold
  // the lock for as long as it stayed open.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "lock .kelvo: " + os_error_text(errno);
  Progress progress;
  // Tried without blocking first, so the waiting message appears only when the lock is not free at
  // once.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return EnvLock(fd);
  progress.show("waiting for another kelvo syncing this project", {});
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return "lock .kelvo: " + os_error_text(err);
  }
  return EnvLock(fd);
}

// Closing the descriptor releases the lock. A moved-from object holds -1 and closes nothing.
EnvLock::~EnvLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelvo
