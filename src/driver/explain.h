// `kelvo explain TEXT`: prints the entries of the index of diagnostics
// (docs/errors.md, embedded at build time) whose message matches a pasted
// diagnostic or a fragment of one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The text of docs/errors.md, compiled in: an installed binary has no
// source tree beside it, and an embedded copy always describes the very
// messages this binary prints.
std::string_view errors_index();

// The entries of `index` that best match `query`, each as terminal text
// (code blocks indented instead of fenced). Empty when nothing matches.
std::vector<std::string> explain(std::string_view index, std::string_view query);

// Prints the matching entries; returns the exit code (1 when none match).
int explain_command(const std::vector<std::string>& words);

}  // namespace kelvo
