// Projects: a directory holding kelvo.toml, found from any path inside it.
// The manifest names the project, pins the Python and tool versions, and
// declares the Python distributions the project's `import py` modules come
// from. This is the only place that parses TOML.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo {

struct PyDep {
  std::string version = "*";          // a requirement such as ">=2.0"; "*" is any
  std::optional<std::string> module;  // the import name, when it differs from the name

  static PyDep any() { return {}; }
  bool operator==(const PyDep&) const = default;
};

struct Project {
  std::filesystem::path root;
  std::string name = "unnamed";
  std::string python;                    // "major.minor"
  std::optional<std::string> kelvo;      // the tool version the project was made with
  std::map<std::string, PyDep> py_deps;  // by distribution name, byte order

  // The nearest directory at or above `start` (a file or a directory,
  // relative to the current directory) that holds kelvo.toml.
  static std::optional<std::filesystem::path> find(const std::filesystem::path& start);

  // Reads root/kelvo.toml; the error is the text to report.
  static std::variant<Project, std::string> load(const std::filesystem::path& root);
  // The project that manifest text describes (errors without the path).
  static std::variant<Project, std::string> parse(const std::filesystem::path& root,
                                                  std::string_view text);

  // Writes the whole manifest anew (comments and unknown tables are not kept).
  std::optional<std::string> save() const;
  // The manifest as `save` writes it.
  std::string manifest_text() const;

  // Declares a dependency, writes the manifest, then makes the lock and
  // the environment match it with the `uv` program named `uv`.
  std::optional<std::string> py_add(const std::string& name,
                                    const std::optional<std::string>& module,
                                    const std::string& uv);

  // Lock and environment (sync.cpp).
  std::string requirement_lines() const;
  std::string manifest_stamp() const;
  std::optional<std::string> compile_lock(const std::string& uv) const;
  std::optional<std::string> ensure_env(const std::string& uv) const;

  std::filesystem::path venv() const { return root / ".kelvo" / "venv"; }
  std::filesystem::path manifest_path() const { return root / "kelvo.toml"; }
  std::filesystem::path lock_path() const { return root / "kelvo.lock"; }

  bool same_settings(const Project& other) const {
    return name == other.name && python == other.python && kelvo == other.kelvo &&
           py_deps == other.py_deps;
  }
};

// Whether two manifest texts say the same apart from their py-deps tables
// (comments and layout aside). False when either does not parse.
bool same_beyond_deps(std::string_view a, std::string_view b);

}  // namespace kelvo
