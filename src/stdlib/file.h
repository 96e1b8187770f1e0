// The `file` module: whole-file reading and writing, directory listing,
// creation and removal. Failures of the operating system are error values
// "MEMBER PATH: DESCRIPTION (os error N)", never faults.
#pragma once
#include "load/library.h"

namespace kelvo::file {

// Every member faults "file.NAME: bad arguments" for arguments of the wrong
// kind or count.
const Library& library();

}  // namespace kelvo::file
