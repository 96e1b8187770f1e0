// Entry file to one merged Program: follows file imports, detects cycles,
// loads each file once and qualifies imported names as "module.Name".
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "syntax/ast.h"
#include "base/diag.h"

namespace kelvo {

// Texts that stand in for files, keyed by canonical path: an editor's
// unsaved buffers.
using SourceOverlay = std::unordered_map<std::string, std::string>;

// `read`, when given, receives the canonical path of every file read, the
// one that failed to parse included, so a diagnostic's file name can be
// traced back to its path. Files in `overlay` are read from there.
std::variant<Program, Diag> load(const std::filesystem::path& entry,
                                 std::vector<std::filesystem::path>* read = nullptr,
                                 const SourceOverlay* overlay = nullptr);

// The text of one entry of an interactive session to its syntax tree, every
// name interned as in a loaded program; its declarations carry no file.
std::variant<Program, Diag> parse_entry(std::string_view text);

std::string qualified(std::string_view module, std::string_view name);

}  // namespace kelvo
