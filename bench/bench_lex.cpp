// Lexing throughput on a generated multi-megabyte source.
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "syntax/lexer.h"

// Builds one large text by repeating a unit of code, 40000 copies unless the first argument gives
// another count, and lexes it five times. Only the call to lex lies between the two clock
// readings, so building the text and freeing each round's tokens stay outside the time. The
// fastest round is reported, in megabytes of 1e6 bytes.
int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 40000;
  const std::string unit =
      "// a comment line with some words in it\n"
      "fn compute_total(items []Item, rate float) (float, error?) {\n"
      "    total := 0.0\n"
      "    for i, it := range items {\n"
      "        if it.count >= 10 && it.name != \"skip\\tme\" {\n"
      "            total = total + float(it.count) * rate / 100.0 - 3\n"
      "        }\n"
      "    }\n"
      "    return total, none\n"
      "}\n\n";
  std::string src;
  src.reserve(unit.size() * copies);
  for (int i = 0; i < copies; ++i) src += unit;
  size_t tokens = 0;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = kelvo::lex(src);
    auto t1 = std::chrono::steady_clock::now();
    tokens = std::get<kelvo::Tokens>(r).size();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("lexed %.1f MB (%zu tokens) in %.4f s: %.0f MB/s\n", src.size() / 1e6, tokens, best,
              src.size() / 1e6 / best);
}
