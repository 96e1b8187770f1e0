// System error texts in the one form every message uses:
// "DESCRIPTION (os error N)".
#pragma once
#include <string>
#include <system_error>

namespace kelvo {

std::string os_error_text(int err);
std::string system_error_text(const std::error_code& ec);

// True when the path's metadata can be read (it exists, following links).
bool metadata_ok(const std::string& path);

}  // namespace kelvo
