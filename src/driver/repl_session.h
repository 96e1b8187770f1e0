// One interactive session's state: the entries typed so far, the names
// they declared, and the one interpreter that runs them all. Nothing is
// held to the type check: each entry goes through the checker's walk only
// to bind its names, and the interpreter's faults are the errors an entry
// can meet.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/session.h"
#include "interp/interp.h"

namespace kelvo::repl {

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one entry: declarations when its first word is struct, import or
  // fn, statements otherwise. Shown values go to standard output at once,
  // errors to standard error; program output waits for `flush_output`.
  void entry(std::string_view text);
  // Writes the program output collected since the last call.
  void flush_output();

  // From now on Ctrl-C abandons the running entry with "interrupted" and
  // the session goes on; for a session at a terminal. Call it on the
  // thread that runs the entries.
  void interrupt_on_ctrl_c();

  // The names a word being typed may complete to: variables, functions,
  // struct types and imported modules, or with a dot the module's members.
  std::vector<std::string> completions(std::string_view word);

 private:
  void declarations(std::string_view text);
  void statements(std::string_view text);
  void start_python();
  bool stop_if_interrupted();
  std::vector<std::string> members(std::string_view module);

  SessionScope scope_;
  // Every parsed entry stays: functions, struct types and closures refer
  // into them.
  std::deque<Program> programs_;
  // The current declaration of each function and struct name, bound
  // again whenever a declaration enters, so that a call finds a function
  // declared after its caller and always the latest one of its name.
  std::unordered_map<Sym, Decl*> fns_;
  std::unordered_map<Sym, Decl*> structs_;
  std::unordered_map<std::string, const Library*> modules_;  // null: a file module
  std::unordered_map<std::string, uint32_t> py_modules_;     // bound name to binding
  uint32_t frame_size_ = 0;
  bool python_started_ = false;
  bool interruptible_ = false;
  // Last: it goes before the programs it refers into.
  std::unique_ptr<Interp> interp_;
};

}  // namespace kelvo::repl
