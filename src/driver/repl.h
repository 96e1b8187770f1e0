// The interactive session: reads entries from standard input, runs each on
// one long-lived interpreter and shows the values of statements. At a
// terminal, lines are edited with history, completion and continuation;
// from a pipe or a file, lines are read as they are.
#pragma once

namespace kelvo::repl {

// Runs the session until standard input ends or cannot be read.
void run();

}  // namespace kelvo::repl
