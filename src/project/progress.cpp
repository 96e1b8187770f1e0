/*
 * Keeps one status line on stderr, each update clearing the last and writing over it without a
 * newline. Nothing is drawn unless stderr is a terminal, and the destructor wipes the line only if
 * one was drawn. A separate helper pulls package names with their versions out of
 * requirement-style text.
 */
#include "project/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace kelvo {

namespace {

// Back to the start of the line, which is cleared.
constexpr const char* kClearLine = "\r\033[K";

size_t terminal_width() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  // Used when the query fails or reports zero columns.
  return 80;
}

// A line longer than the terminal would wrap, and clearing it would leave
// all but its last row behind.
std::string fitted(std::string line) {
  // One column stays free. Length is counted in bytes, so non-ASCII text may be cut earlier than
  // needed.
  const size_t width = terminal_width() - 1;
  if (line.size() <= width) return line;
  // At 80 columns the width is 79, so 76 bytes and the dots fit. The cut then moves back off UTF-8
  // continuation bytes so that no character is split.
  size_t cut = width > 3 ? width - 3 : 0;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line + "...";
}

}  // namespace

Progress::Progress() : terminal_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  if (!shown_) return;
  std::fputs(kClearLine, stderr);
  std::fflush(stderr);
}

void Progress::show(const std::string& what, const std::vector<std::string>& items) {
  if (!terminal_) return;
  std::string line = what;
  for (size_t i = 0; i < items.size(); ++i) line += (i == 0 ? ": " : ", ") + items[i];
  std::fputs((kClearLine + fitted(std::move(line))).c_str(), stderr);
  // Without a newline, the flush makes the line appear at once whatever the buffering.
  std::fflush(stderr);
  shown_ = true;
}

std::vector<std::string> package_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Indented lines are skipped as continuations or notes of the entry above.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#' || line[0] == '\r')
      continue;
    // Keeps the text before a blank, marker or comment: `idna==3.7 ; extra` gives `idna==3.7`.
    out.push_back(line.substr(0, line.find_first_of(" \t\r;#")));
  }
  return out;
}

}  // namespace kelvo
