// Projects: a directory holding kelvo.toml, found from any path inside it.
#pragma once
#include <filesystem>
#include <optional>

namespace kelvo {

struct Project {
  std::filesystem::path root;

  // The nearest directory at or above `start` (a file or a directory,
  // relative to the current directory) that holds kelvo.toml.
  static std::optional<std::filesystem::path> find(const std::filesystem::path& start);
};

}  // namespace kelvo
