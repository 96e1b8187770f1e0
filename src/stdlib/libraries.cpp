// Every library table by name: the one place that knows them all.
#include "stdlib/libraries.h"

#include "interp/builtins.h"
#include "interp/methods.h"
#include "load/library.h"
#include "stdlib/ctx.h"
#include "stdlib/file.h"
#include "stdlib/http.h"
#include "stdlib/math.h"
#include "stdlib/test.h"

namespace kelvo {

std::span<const Library* const> libraries() {
  static const Library* const all[] = {&builtins_library(), &str_library(),   &list_library(),
                                       &map_library(),      &error_library(), &math::library(),
                                       &file::library(),    &ctx::library(),  &ctx::methods(),
                                       &http::library(),    &test::library()};
  return all;
}

const Library* library(std::string_view name) {
  for (const Library* lib : libraries())
    if (lib->name == name) return lib;
  return nullptr;
}

}  // namespace kelvo
