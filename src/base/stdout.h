// Standard output whose reader may go away early (`fenk x.kel | head -1`).
// SIGPIPE is ignored, so a write to a closed pipe fails with EPIPE instead of
// killing the process; from then on standard output points at /dev/null and
// every later write, ours or the embedded Python's, succeeds unseen. The
// program runs to its usual end and exit code.
//
// Any other failure (a full disk, an I/O error) loses output the user asked
// for: the first one is remembered, and the tool reports it and fails when
// it ends instead of claiming success.
#pragma once
#include <string_view>

namespace kelvo {

// Called once at the start of each tool, before any output. A write to a
// closed pipe, or past the file-size limit (ulimit -f), fails with its
// error (EPIPE, "File too large") instead of killing the process by a
// signal: the tool reports it, and a file being replaced is cleaned up.
void ignore_write_signals();

// Writes `s` to stdout and flushes it; a closed pipe drops it silently.
void write_stdout(std::string_view s);

// Points file descriptor 1 at /dev/null (the reader has gone away).
void silence_stdout();

// Flushes stdout at the end of a tool; when output was lost other than to a
// closed pipe, writes "error: write stdout: {}" to stderr and gives 1,
// otherwise `code`.
int finish_stdout(int code);

}  // namespace kelvo
