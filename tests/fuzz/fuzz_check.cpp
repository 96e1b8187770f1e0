// The checker over loaded programs of one or several files: every program
// gets its diagnostics, never a crash.
#include "check/check.h"
#include "load/loader.h"
#include "sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text;
  if (!kelvo::fuzz::as_text(data, size, text)) return -1;
  auto loaded = kelvo::load(kelvo::fuzz::write_files(text));
  auto* p = std::get_if<kelvo::Program>(&loaded);
  if (!p) return 0;
  (void)kelvo::check_with(*p);
  return 0;
}
