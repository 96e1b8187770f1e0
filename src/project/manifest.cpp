/*
 * Turns the text of kelvo.toml into a Project and a Project back into text. Loading reads the file
 * under a root, parses it, and fills gaps with defaults, so a sparse manifest still gives a usable
 * Project. Failures travel as message text: in the string side of a variant when reading, in an
 * optional that is empty on success when saving. Writing builds the text from the fields alone.
 */
#include "project/manifest.h"

// Floats in a manifest are read with <charconv>. The library's other way
// goes through string streams, which link the whole locale machinery into
// the binaries; its relocations alone are paged in at every start.
#define TOML_FLOAT_CHARCONV 1
#include <toml++/toml.h>

#include <system_error>

#include "base/fileio.h"
#include "base/oserror.h"
#include "bridge/python.h"
#include "project/scaffold.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// The exception of toml++ stops here and becomes an empty result. `why` may be null when the
// caller only needs to know whether the text parses.
std::optional<toml::table> parse_toml(std::string_view text, std::string* why) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    if (why != nullptr) {
      const auto& at = e.source().begin;
      *why = std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
             std::to_string(at.column) + ")";
    }
    return std::nullopt;
  }
}

// A missing table, a missing key and a value of another type all come back empty, so `name = 5`
// ends up as "unnamed" rather than as an error.
std::optional<std::string> string_at(const toml::table* t, std::string_view key) {
  if (t == nullptr) return std::nullopt;
  if (auto v = t->get_as<std::string>(key)) return v->get();
  return std::nullopt;
}

// A bare string is the version, and a table may give both fields. An entry of another type keeps
// the defaults of PyDep, and `{ module = "yaml" }` gets version "*".
PyDep dep_of(const toml::node& entry) {
  PyDep dep;
  if (auto s = entry.as_string()) {
    dep.version = s->get();
  } else if (auto t = entry.as_table()) {
    dep.version = string_at(t, "version").value_or("*");
    dep.module = string_at(t, "module");
  }
  return dep;
}

}  // namespace

std::optional<fs::path> Project::find(const fs::path& start) {
  fs::path p = start;
  // The climb needs an absolute path: the parents of a relative "a/b" run out at "a", below the
  // current directory.
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    p = cwd / p;
  }
  std::error_code ec;
  // A file, or a path that does not exist, starts the search from its parent.
  if (!fs::is_directory(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  for (;;) {
    if (metadata_ok((p / "kelvo.toml").string())) return p;
    fs::path parent = p.parent_path();
    // The parent of a filesystem root is the root itself, which ends the loop.
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

std::variant<Project, std::string> Project::parse(const fs::path& root, std::string_view text) {
  std::string why;
  auto doc = parse_toml(text, &why);
  if (!doc) return why;
  Project p;
  p.root = root;
  const toml::table* project = (*doc)["project"].as_table();
  p.name = string_at(project, "name").value_or("unnamed");
  p.python = string_at(project, "python").value_or(embedded_python());
  p.kelvo = string_at(project, "kelvo");
  if (const toml::table* deps = (*doc)["py-deps"].as_table())
    for (const auto& [key, entry] : *deps) p.py_deps[std::string(key.str())] = dep_of(entry);
  return p;
}

std::variant<Project, std::string> Project::load(const fs::path& root) {
  const fs::path path = root / "kelvo.toml";
  std::string text;
  if (auto why = read_whole_file(path.string(), text)) return path.string() + ": " + *why;
  auto parsed = parse(root, text);
  // `parse` knows only the text, so the path is put before its message here.
  if (auto* why = std::get_if<std::string>(&parsed)) return path.string() + ": " + *why;
  return parsed;
}

std::string Project::manifest_text() const {
  std::string out = "[project]\nname = " + toml_basic_string(name) +
                    "\npython = " + toml_basic_string(python) + "\n";
  if (kelvo) out += "kelvo = " + toml_basic_string(*kelvo) + "\n";
  if (py_deps.empty()) return out;
  out += "\n[py-deps]\n";
  // Plain entries go first: after a `[py-deps.x]` header, a following `key = value` line would
  // belong to that subtable.
  for (const auto& [dep_name, dep] : py_deps)
    if (!dep.module) out += toml_key(dep_name) + " = " + toml_basic_string(dep.version) + "\n";
  for (const auto& [dep_name, dep] : py_deps)
    if (dep.module)
      out += "\n[py-deps." + toml_key(dep_name) + "]\nmodule = " + toml_basic_string(*dep.module) +
             "\nversion = " + toml_basic_string(dep.version) + "\n";
  return out;
}

std::optional<std::string> Project::save() const {
  if (auto why = write_file_atomic(manifest_path().string(), manifest_text()))
    return "write kelvo.toml: " + *why;
  return std::nullopt;
}

bool same_beyond_deps(std::string_view a, std::string_view b) {
  auto da = parse_toml(a, nullptr);
  auto db = parse_toml(b, nullptr);
  if (!da || !db) return false;
  // Dropping the table from both sides leaves a comparison of parsed values, which ignores
  // comments and layout.
  da->erase("py-deps");
  db->erase("py-deps");
  return *da == *db;
}

}  // namespace kelvo
