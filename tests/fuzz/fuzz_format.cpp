// The formatter's round trip: formatted text parses to the same tree as the
// original, and formatting it again changes nothing.
#include <cstdio>
#include <cstdlib>

#include "format/printer.h"
#include "sources.h"
#include "syntax/ast_dump.h"
#include "syntax/parser.h"

namespace {

// The views need not end in a null byte, so each is printed with an explicit length; the abort is
// what makes the fuzzer record the input as a failure.
[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n--- first\n%.*s\n--- second\n%.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  std::string_view text;
  // Returning -1 keeps the input out of libFuzzer's corpus, while 0 lets it in.
  if (!fuzz::as_text(data, size, text)) return -1;
  auto formatted = fmt_source(text);
  auto* out = std::get_if<std::string>(&formatted);
  if (!out) return 0;
  auto before = parse(text);
  auto after = parse(*out);
  // The formatter accepted this text, so the parser must accept it too.
  if (!std::holds_alternative<Program>(before))
    fail("formatted text that does not parse", text, *out);
  if (!std::holds_alternative<Program>(after)) fail("formatted text does not parse", text, *out);
  const std::string a = dump(std::get<Program>(before));
  const std::string b = dump(std::get<Program>(after));
  if (a != b) fail("formatting changed the tree", a, b);
  auto twice = fmt_source(*out);
  auto* out2 = std::get_if<std::string>(&twice);
  // A second pass that returns an error also fails here, shown as an empty second text.
  if (!out2 || *out2 != *out) fail("formatting is not idempotent", *out, out2 ? *out2 : "");
  return 0;
}
