#include "project/manifest.h"

#include <system_error>

#include "base/oserror.h"

namespace kelvo {

namespace fs = std::filesystem;

std::optional<fs::path> Project::find(const fs::path& start) {
  fs::path p = start;
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    p = cwd / p;
  }
  std::error_code ec;
  if (!fs::is_directory(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  for (;;) {
    if (metadata_ok((p / "kelvo.toml").string())) return p;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

}  // namespace kelvo
