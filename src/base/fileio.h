// Whole-file reading shared by the loader and the file module.
#pragma once
#include <optional>
#include <string>

namespace kelvo {

// Reads the whole file into `out` (appending). On failure returns the
// system error text.
std::optional<std::string> read_whole_file(const std::string& path, std::string& out);

// The same, also requiring the content to be valid UTF-8.
std::optional<std::string> read_text_file(const std::string& path, std::string& out);

}  // namespace kelvo
