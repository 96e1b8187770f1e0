// The one road into the standard modules: every `name.member(args)` call on
// a standard module and every `name.member` constant read passes here.
#pragma once
#include "interp/interp.h"

namespace kelvo::stdlib {

// Calls a member of a standard module with evaluated arguments; faults for
// an unknown module or member, or for arguments of the wrong kind or count.
Value call(Interp& in, Sym module, Sym member, Args& args);

// The value of a module constant (`math.pi`); faults for anything else.
Value constant(Interp& in, Sym module, Sym member);

}  // namespace kelvo::stdlib
