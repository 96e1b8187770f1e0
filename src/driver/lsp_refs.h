// References, document highlights and rename: every place of the program's
// files where a variable, a function, a struct or a field is written.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "driver/lsp_analysis.h"
#include "driver/lsp_query.h"

namespace kelvo::lsp {

struct Occurrence {
  uint32_t file;  // the analysis' file number
  Span at;        // where the name starts
  bool declaration;
};

// Where the target is declared and used, in file order, each place once;
// nothing for a target that is not a name of the program (a builtin, a
// standard module's member, an expression).
std::vector<Occurrence> occurrences(const Analysis& a, const Target& t);

// Why the target cannot be renamed to `name` with these occurrences (a name
// that is not an identifier, or that would clash with one already there, or
// be hidden from the files that use it); nothing when it can.
std::optional<std::string> rename_refusal(const Analysis& a, const Target& t,
                                          const std::vector<Occurrence>& at,
                                          const std::string& name);

}  // namespace kelvo::lsp
