// Libraries opened at run time, when first needed, instead of being linked
// in: their entry points are looked up by name.
#pragma once
#include <dlfcn.h>

namespace kelvo {

// Points `fn` at the entry point `name` of the opened library `lib`; false
// when the library has none by that name.
template <class F>
bool bind_symbol(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace kelvo
