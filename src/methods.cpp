// Methods of str, list and map values, of ctx handles, and the entry into
// the standard modules. Only the dispatch and its "unknown" faults live
// here so far; the method tables and the modules fill these in.
#include "interp/interp.h"
#include "symbols.h"

namespace kelvo {

Value Interp::str_method(const Value& recv, Sym name, Args& args) {
  fault("str has no method " + sym_text(name));
}

Value Interp::list_method(const Value& recv, Sym name, Args& args) {
  fault("list has no method " + sym_text(name));
}

Value Interp::map_method(const Value& recv, Sym name, Args& args) {
  fault("map has no method " + sym_text(name));
}

Value Interp::ctx_method(const Value& recv, Sym name, Args& args) {
  fault("Ctx has no method " + sym_text(name));
}

Value Interp::stdlib_call(Sym module, Sym member, Args& args) {
  fault(sym_text(module) + "." + sym_text(member) + " is not implemented yet");
}

Value Interp::stdlib_constant(Sym module, Sym member) {
  fault(sym_text(module) + "." + sym_text(member) + " is not implemented yet");
}

}  // namespace kelvo
