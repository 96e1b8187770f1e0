// Entry file to one merged Program: follows file imports, detects cycles,
// loads each file once and qualifies imported names as "module.Name".
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "syntax/ast.h"
#include "base/diag.h"

namespace kelvo {

std::variant<Program, Diag> load(const std::filesystem::path& entry);

std::string qualified(std::string_view module, std::string_view name);

}  // namespace kelvo
