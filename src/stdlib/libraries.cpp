// Every library table by name: the one place that knows them all, and so
// the one list of the standard modules.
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

namespace {

// The builtins and the methods of values come first, then the standard
// modules, which a program imports by their names.
constexpr size_t kFirstModule = 5;

}  // namespace

std::span<const Library* const> libraries() {
  static const Library* const all[] = {
      &builtins_library(), &str_library(),   &list_library(),  &map_library(),
      &ctx::methods(),     &error_library(), &math::library(), &file::library(),
      &ctx::library(),     &http::library(), &test::library()};
  return all;
}

const Library* library(std::string_view name) {
  for (const Library* lib : libraries())
    if (lib->name == name) return lib;
  return nullptr;
}

bool is_std_module(std::string_view name) {
  for (const Library* lib : libraries().subspan(kFirstModule))
    if (lib->name == name) return true;
  return false;
}

}  // namespace kelvo
