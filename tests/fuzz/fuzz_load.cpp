// The loader over several files (see sources.h): imports, cycles, renaming.
#include "load/loader.h"
#include "sources.h"
#include "syntax/ast_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text;
  if (!kelvo::fuzz::as_text(data, size, text)) return -1;
  auto loaded = kelvo::load(kelvo::fuzz::write_files(text));
  if (auto* p = std::get_if<kelvo::Program>(&loaded)) (void)kelvo::dump(*p);
  return 0;
}
