// Python's standard output for a reader that may go away early
// (`fenk x.kel | head -1`).
#pragma once

namespace kelvo::py {

// Puts a text stream in front of file descriptor 1 as sys.stdout (and
// sys.__stdout__) whose write that finds the pipe closed points the
// descriptor at /dev/null, as the program's own writes do, and writes
// there: Python's prints never turn into broken-pipe errors. Leaves a
// standard output that is not descriptor 1 alone. Needs the lock; never
// leaves an exception pending.
void quiet_stdout();

}  // namespace kelvo::py
