// The resident memory that machine code takes.
#pragma once

namespace kelvo {

// Lets go of the resident pages of the read-only segments (machine code and
// constant data) of the program and of every library it has loaded. They
// come straight back from their files when next used, so afterwards only
// the code that still runs is resident: the loader's and checker's code,
// touched once while the program was read, and a library's start-up code
// stop counting toward the process's memory.
void drop_code_pages();

}  // namespace kelvo
