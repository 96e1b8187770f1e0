// `kelvo fmt`: formats the named files (every source file under a named
// directory; the project's src without paths) in sorted order, rewriting
// the ones that change or, with `check_only`, listing them. Every file is
// processed whatever happened to the others.
#pragma once
#include <string>
#include <vector>

namespace kelvo {

// Prints the report and returns the exit code.
int fmt_command(const std::vector<std::string>& paths, bool check_only);

}  // namespace kelvo
