// Every library table by name: the one place that knows them all.
#include "interp/builtins.h"
#include "interp/methods.h"
#include "load/library.h"
#include "stdlib/ctx.h"
#include "stdlib/file.h"
#include "stdlib/http.h"
#include "stdlib/math.h"
#include "stdlib/test.h"

namespace kelvo {

const Library* library(std::string_view name) {
  for (const Library* lib : {&builtins_library(), &str_library(), &list_library(), &map_library(),
                             &error_library(), &math::library(), &file::library(),
                             &ctx::library(), &ctx::methods(), &http::library(),
                             &test::library()})
    if (lib->name == name) return lib;
  return nullptr;
}

}  // namespace kelvo
