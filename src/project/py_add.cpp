// `kelvo py add`: declare a dependency, then bring the lock and the
// environment in line. The manifest is edited in place so that what the
// user wrote around the entry survives; only a manifest a line edit cannot
// handle safely is written anew, with a warning.
#include <cstdio>

#include "base/fileio.h"
#include "project/manifest.h"
#include "project/manifest_edit.h"
#include "project/sync.h"

namespace kelvo {

namespace {

constexpr const char* kRewriteWarning =
    "warning: kelvo.toml could not be edited in place; it was rewritten without its comments "
    "and unknown tables\n";

// The edited text, when it parses to exactly the wanted project and leaves
// everything outside py-deps as it was.
std::optional<std::string> edited_manifest(const Project& wanted, const std::string& name,
                                           const std::optional<PyDep>& before) {
  std::string text;
  if (read_whole_file(wanted.manifest_path().string(), text)) return std::nullopt;
  auto edited = edit_py_dep(text, name, before, wanted.py_deps.at(name));
  if (!edited) return std::nullopt;
  auto reread = Project::parse(wanted.root, *edited);
  auto* p = std::get_if<Project>(&reread);
  if (p == nullptr || !p->same_settings(wanted) || !same_beyond_deps(text, *edited))
    return std::nullopt;
  return edited;
}

// The manifest and the lock as they were before an add, put back when the
// add fails: a name that does not resolve (a typo) or does not install must
// not stay declared, or every later run would fail on it until the manifest
// was mended by hand.
class Undo {
 public:
  explicit Undo(const Project& p) : p_(p) {
    manifest_ = read(p.manifest_path());
    lock_ = read(p.lock_path());
  }

  std::string operator()(std::string why) const {
    if (manifest_) write_file_atomic(p_.manifest_path().string(), *manifest_);
    std::error_code ec;
    if (lock_)
      write_file_atomic(p_.lock_path().string(), *lock_);
    else
      std::filesystem::remove(p_.lock_path(), ec);
    return why;
  }

 private:
  static std::optional<std::string> read(const std::filesystem::path& path) {
    std::string text;
    if (read_whole_file(path.string(), text)) return std::nullopt;
    return text;
  }

  const Project& p_;
  std::optional<std::string> manifest_, lock_;
};

}  // namespace

std::optional<std::string> Project::py_add(const std::string& name,
                                           const std::optional<std::string>& module,
                                           const std::string& uv) {
  // Held from the read of the manifest to the end of the sync: two adds at
  // once would each write the manifest they read, and one of them be lost.
  auto lock = EnvLock::take(root);
  if (auto* why = std::get_if<std::string>(&lock)) return *why;
  auto current = Project::load(root);
  if (auto* why = std::get_if<std::string>(&current)) return *why;
  *this = std::move(std::get<Project>(current));

  std::optional<PyDep> before;
  if (auto it = py_deps.find(name); it != py_deps.end()) before = it->second;
  PyDep& dep = py_deps.try_emplace(name, PyDep::any()).first->second;
  if (module) dep.module = *module;

  const Undo undo(*this);
  if (auto text = edited_manifest(*this, name, before)) {
    if (auto why = write_file_atomic(manifest_path().string(), *text))
      return "write kelvo.toml: " + *why;
  } else {
    std::fputs(kRewriteWarning, stderr);
    if (auto why = save()) return why;
  }

  auto why = compile_lock(uv);
  if (!why) why = ensure_env_held(*this, uv);
  if (why) return undo(*why);
  return std::nullopt;
}

}  // namespace kelvo
