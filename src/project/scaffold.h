// `kelvo new`: scaffolds a project directory with its manifest, a hello
// program, the agent primer and, on request, a Claude Code hook that
// typechecks every edited file.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// One step of scaffolding: a directory to create (no text) or a file to
// write, named relative to the project directory.
struct ScaffoldStep {
  std::string path;
  std::optional<std::string> text;
};

// The steps of a new project, in the order they are carried out.
std::vector<ScaffoldStep> scaffold_steps(std::string_view name, bool claude_hook);

// Creates the project `name` and prints what happened; returns the exit
// code. A failure leaves what was already written.
int new_project(const std::string& name, bool claude_hook);

// `text` as a TOML basic string: double quotes, backslash escapes for
// quotes, backslashes and control characters. Invalid UTF-8 becomes U+FFFD,
// since a TOML document must be UTF-8.
std::string toml_basic_string(std::string_view text);

// A TOML key: bare when it is made of letters, digits, - and _ only,
// quoted otherwise.
std::string toml_key(std::string_view key);

}  // namespace kelvo
