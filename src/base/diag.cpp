/*
 * Renders positions and diagnostics as one-line text; the space before the message appears only
 * after a file or position.
 */
#include "base/diag.h"

#include "base/text.h"

namespace kelvo {

std::string to_string(Span s) { return std::to_string(s.line) + ":" + std::to_string(s.col); }

std::string to_string(const Diag& d) {
  std::string out;
  if (d.file) out += *d.file + ":";
  if (d.span) out += to_string(*d.span) + ":";
  if (!out.empty()) out += " ";
  out += clip_message(d.message);
  return out;
}

}  // namespace kelvo
