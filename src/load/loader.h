// Entry file to one merged Program: follows file imports, detects cycles,
// loads each file once and qualifies imported names as "module.Name".
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/ast.h"
#include "base/diag.h"

namespace kelvo {

// `read`, when given, receives the canonical path of every file read, the
// one that failed to parse included, so a diagnostic's file name can be
// traced back to its path.
std::variant<Program, Diag> load(const std::filesystem::path& entry,
                                 std::vector<std::filesystem::path>* read = nullptr);

std::string qualified(std::string_view module, std::string_view name);

}  // namespace kelvo
