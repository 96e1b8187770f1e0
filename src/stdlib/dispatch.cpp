/*
 * Routes a module member by comparing interned symbols, with calls going to the matching module
 * and constants answered here. Whatever matches nothing ends in a fault naming module and member.
 * Both functions finish on that fault without returning a value, so it must not return.
 */
#include "stdlib/dispatch.h"

#include "stdlib/file.h"
#include "stdlib/math.h"
#include "base/symbols.h"

namespace kelvo::stdlib {

namespace {

std::string not_implemented(Sym module, Sym member) {
  return sym_text(module) + "." + sym_text(member) + " is not implemented yet";
}

}  // namespace

Value call(Interp& in, Sym module, Sym member, Args& args) {
  static const Sym math_sym = intern("math");
  static const Sym file_sym = intern("file");
  // The member goes on unchecked; the module itself must reject unknown names.
  if (module == math_sym) return math::call(in, member, args);
  if (module == file_sym) return file::call(in, member, args);
  in.fault(not_implemented(module, member));
}

Value constant(Interp& in, Sym module, Sym member) {
  static const Sym math_sym = intern("math");
  static const Sym pi = intern("pi");
  static const Sym e = intern("e");
  if (module == math_sym && member == pi) return Value::flt(3.141592653589793);
  if (module == math_sym && member == e) return Value::flt(2.718281828459045);
  in.fault(not_implemented(module, member));
}

}  // namespace kelvo::stdlib
