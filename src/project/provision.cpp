/*
 * Checks a project before a program runs and returns the first error as text, or nothing when the
 * run may go on. Without Python imports it does no work, and outside a project it at most starts
 * the interpreter. Inside one, the manifest is loaded and its pins compared, then the environment
 * is synced if asked. The imports are checked last, against the manifest first and the running
 * interpreter second.
 */
#include "project/provision.h"

#include <cctype>
#include <cstdio>

#include "base/oserror.h"
#include "base/text.h"
#include "base/version.h"
#include "bridge/python.h"
#include "project/manifest.h"
#include "project/python_home.h"

namespace kelvo {

namespace {

// Both sides are normalized. A dependency with a module is matched by that module alone:
// scikit-learn with module sklearn answers to `sklearn`, not to `scikit_learn`.
bool declared(const Project& p, std::string_view top) {
  const std::string wanted = normalize_module(top);
  for (const auto& [name, dep] : p.py_deps)
    if (normalize_module(dep.module ? *dep.module : name) == wanted) return true;
  return false;
}

std::optional<std::string> check_declared(const Project& p,
                                          const std::vector<std::string>& py_imports) {
  for (const auto& name : py_imports) {
    const std::string top = name.substr(0, name.find('.'));
    if (declared(p, top)) continue;
    // Asking about the standard library needs a running interpreter. After a sync this call does
    // nothing; in a check-only run it starts one without the environment.
    start_python(std::nullopt);
    if (py::is_stdlib(top)) continue;
    return "import py " + quote(name) + ": not declared in kelvo.toml; run: kelvo py add " + top;
  }
  return std::nullopt;
}

// Out of line: a script outside any project, the common case, never runs it.
[[gnu::noinline]] std::optional<std::string> provision_project(
    const std::filesystem::path& root, const std::vector<std::string>& py_imports, bool sync) {
  auto loaded = Project::load(root);
  if (auto* why = std::get_if<std::string>(&loaded)) return *why;
  const Project& p = std::get<Project>(loaded);
  if (p.kelvo && *p.kelvo != kVersion)
    std::fprintf(stderr,
                 "warning: project was built against kelvo %s; this is %s (update the kelvo pin in "
                 "kelvo.toml after verifying)\n",
                 p.kelvo->c_str(), kVersion);
  const std::string embedded = embedded_python();
  if (p.python != embedded)
    return "project pins python " + p.python + " but this kelvo embeds " + embedded +
           "; set python = " + quote(embedded) + " in kelvo.toml and rerun kelvo py add";
  if (sync) {
    // A lock left behind after the last dependency was dropped still goes through ensure_env,
    // which removes it.
    if (!p.py_deps.empty() || metadata_ok(p.lock_path().string())) {
      if (auto why = p.ensure_env("uv")) return why;
      // Must follow ensure_env: an interpreter that already runs is not started again on another
      // environment.
      start_python(p.venv());
    } else {
      start_python(std::nullopt);
    }
  }
  return check_declared(p, py_imports);
}

}  // namespace

std::string normalize_module(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> provision_py(const std::vector<std::string>& py_imports,
                                        const std::filesystem::path& start, bool sync) {
  if (py_imports.empty()) return std::nullopt;
  auto root = Project::find(start);
  if (!root) {
    if (sync) start_python(std::nullopt);
    return std::nullopt;
  }
  return provision_project(*root, py_imports, sync);
}

}  // namespace kelvo
