// What a slow step of provisioning is doing, for a user at a terminal:
// resolving the lock and building the environment can take minutes. One
// line on standard error, rewritten at each step and cleared at the end;
// nothing at all when standard error is not a terminal, so that output
// that scripts read stays the same.
#pragma once
#include <string>
#include <vector>

namespace kelvo {

class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Replaces the line with "{what}: {items joined by ", "}", cut to the
  // terminal's width.
  void show(const std::string& what, const std::vector<std::string>& items);

 private:
  bool terminal_ = false;
  bool shown_ = false;
};

// The package lines of a lock or a requirement list: every line that is
// not blank, not indented and not a comment, without what follows its
// requirement.
std::vector<std::string> package_lines(const std::string& text);

}  // namespace kelvo
