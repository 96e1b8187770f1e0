// Reading entries at a terminal: line editing and history through libedit,
// Tab completion of the session's names, entries that continue while they
// open more brackets than they close, and Ctrl-C abandoning an entry.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "driver/repl_session.h"

namespace kelvo::repl {

class Terminal {
 public:
  // Loads the history and takes over Ctrl-C while a line is read.
  explicit Terminal(Session& session);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The next entry, its lines joined by line feeds; nothing once input
  // ends.
  std::optional<std::string> read_entry();

 private:
  void save_history();

  std::optional<std::string> history_file_;
};

// How many more brackets and braces the text opens than it closes, outside
// string literals and comments.
int open_brackets(std::string_view text);

// Where the history is kept: $XDG_STATE_HOME/kelvo/history, by default
// under ~/.local/state; nothing when neither variable gives a place.
std::optional<std::string> history_path();

}  // namespace kelvo::repl
