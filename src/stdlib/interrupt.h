// The Ctrl-C hook. The first request for the interrupt flag installs a
// SIGINT handler that does nothing but write one byte into a pipe; a thread
// named "ctrl-c" reads that pipe and sets the flag. Everything that is not
// safe inside a signal handler (atomics with ordering, waking waiters)
// therefore happens on an ordinary thread. Once the hook is in, Ctrl-C no
// longer ends the process: programs observe it through their handles.
#pragma once
#include <atomic>

namespace kelvo::interrupt {

// The process-wide interrupt flag: false until the first Ctrl-C after the
// hook was installed, then true for good. The first call installs the
// hook; if that fails the flag simply never becomes true.
const std::atomic<bool>& flag();

// Installs the hook as `flag` does and makes every later Ctrl-C call
// `hook` inside the signal handler, on whichever thread took the signal:
// it may only do what a signal handler may. The interactive session
// abandons its running entry through it.
using PressHook = void (*)();
void on_every_press(PressHook hook);

// A descriptor that becomes readable when the flag is set and stays
// readable, for waits that must end at Ctrl-C; -1 before the hook is
// installed or when it could not be.
int wake_fd();

}  // namespace kelvo::interrupt
