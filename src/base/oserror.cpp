/*
 * Turns error numbers into message text with the number kept beside it, and probes a path with a
 * single stat call.
 */
#include "base/oserror.h"

#include <sys/stat.h>

#include <cstring>

namespace kelvo {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string system_error_text(const std::error_code& ec) {
  // strerror reads errno values, which codes of other categories need not be.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

bool metadata_ok(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kelvo
