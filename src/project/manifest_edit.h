// Edits one py-deps entry of a manifest in place, so that what the user
// wrote around it (comments, blank lines, key order, other tables) stays
// byte for byte.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "project/manifest.h"

namespace kelvo {

// The manifest text with the entry of `name` made to say `dep`. `before`
// is the entry as the manifest declares it now, none when undeclared.
// Nothing when the text is shaped in a way a line edit cannot handle
// safely (dotted keys, multi-line values); the caller then rewrites the
// whole manifest.
std::optional<std::string> edit_py_dep(std::string_view text, std::string_view name,
                                       const std::optional<PyDep>& before, const PyDep& dep);

}  // namespace kelvo
