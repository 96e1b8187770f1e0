// The test filter on any pattern and names: the first line of the input is
// the pattern, every further line a test name. A pattern compiles or gives
// its error, matching never crashes and takes time linear in the name (the
// run's time-out catches one that does not), and a pattern without any
// special character selects exactly the names that contain it.
#include <re2/re2.h>

#include <cstdlib>
#include <string_view>
#include <variant>

#include "driver/test_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl);
  std::string_view names = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  auto filter = kelvo::TestFilter::compile(pattern);
  if (auto* why = std::get_if<std::string>(&filter)) {
    if (why->empty()) std::abort();  // an invalid pattern always says why
    return 0;
  }
  const kelvo::TestFilter& f = std::get<kelvo::TestFilter>(filter);
  const bool literal = RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size())) == pattern;
  for (;;) {
    const size_t end = names.find('\n');
    const std::string_view name = names.substr(0, end);
    const bool selected = f.selects(name);
    if (literal && selected != (name.find(pattern) != std::string_view::npos)) std::abort();
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return 0;
}
