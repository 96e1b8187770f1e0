// The `file` module: whole-file reading and writing, directory listing,
// creation and removal. Failures of the operating system are error values
// "MEMBER PATH: DESCRIPTION (os error N)", never faults.
#pragma once
#include "interp/interp.h"

namespace kelvo::file {

// Faults "file.NAME: bad arguments" for an unknown member or arguments of
// the wrong kind or count.
Value call(Interp& in, Sym member, Args& args);

}  // namespace kelvo::file
