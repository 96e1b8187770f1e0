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

}  // namespace

std::optional<std::string> Project::py_add(const std::string& name,
                                           const std::optional<std::string>& module,
                                           const std::string& uv) {
  std::optional<PyDep> before;
  if (auto it = py_deps.find(name); it != py_deps.end()) before = it->second;
  PyDep& dep = py_deps.try_emplace(name, PyDep::any()).first->second;
  if (module) dep.module = *module;

  std::string text_before;
  const bool readable = !read_whole_file(manifest_path().string(), text_before);
  if (auto text = edited_manifest(*this, name, before)) {
    if (auto why = write_file_atomic(manifest_path().string(), *text))
      return "write kelvo.toml: " + *why;
  } else {
    std::fputs(kRewriteWarning, stderr);
    if (auto why = save()) return why;
  }

  auto lock = EnvLock::take(root);
  const auto* not_held = std::get_if<std::string>(&lock);
  if (auto why = not_held ? std::optional(*not_held) : compile_lock(uv)) {
    // A name that does not resolve (a typo) must not stay declared: every
    // later run would fail on it until the manifest was mended by hand.
    if (readable) write_file_atomic(manifest_path().string(), text_before);
    return why;
  }
  return ensure_env_held(*this, uv);
}

}  // namespace kelvo
