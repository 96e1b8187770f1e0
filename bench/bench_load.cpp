// Loading throughput: a generated program of about 200,000 lines in 20
// files (an entry and 19 modules it imports) is lexed, parsed, renamed and
// interned. Prints the best of five loads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "load/loader.h"

namespace fs = std::filesystem;

namespace {

// One function of 20 lines, using the module's own struct and functions.
std::string unit(int i) {
  const std::string n = std::to_string(i);
  return "fn Compute" + n +
         "(items []Item, rate float, ctx Ctx?) (float, error?) {\n"
         "    total := 0.0\n"
         "    seen := map[str]int{}\n"
         "    for i, it := range items {\n"
         "        if it.count >= 10 && it.name != \"skip\\tme\" {\n"
         "            total = total + float(it.count) * rate / 100.0 - 3\n"
         "        } else if it.count < 0 {\n"
         "            return 0.0, error.new(\"negative count at %d\", i)\n"
         "        }\n"
         "        seen[it.name] = seen[it.name] + 1\n"
         "    }\n"
         "    best := Item{name: \"none\", count: -1}\n"
         "    for _, it := range items {\n"
         "        best = pick(best, it)\n"
         "    }\n"
         "    scale := fn(x float) float { return x * rate }\n"
         "    parts := []str{best.name, str(len(seen))}\n"
         "    print(\"%s: %v\", \", \".join(parts), scale(total))\n"
         "    return total, none\n"
         "}\n";
}

std::string module_text(int lines) {
  std::string src =
      "import \"error\"\n\n"
      "struct Item {\n    name str\n    count int\n}\n\n"
      "struct Ctx { deadline int }\n\n"
      "fn pick(a Item, b Item) Item {\n    if b.count > a.count {\n        return b\n    }\n"
      "    return a\n}\n\n";
  const int header_lines = 15;
  for (int i = 0; i < (lines - header_lines) / 20; ++i) src += unit(i);
  return src;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = 20;
  const int lines_per_file = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string tmpl = (fs::temp_directory_path() / "kelvo-bench-load-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::string entry;
  size_t total_lines = 0;
  for (int f = 1; f < files; ++f) {
    std::string text = module_text(lines_per_file);
    total_lines += std::count(text.begin(), text.end(), '\n');
    std::ofstream(dir / ("mod" + std::to_string(f) + ".kel")) << text;
    entry += "import \"mod" + std::to_string(f) + ".kel\"\n";
  }
  entry += module_text(lines_per_file - files) + "fn main() {}\n";
  total_lines += std::count(entry.begin(), entry.end(), '\n');
  std::ofstream(dir / "main.kel") << entry;

  // Wall time, and processor time, which a busy machine disturbs less.
  double best = 1e9, best_cpu = 1e9;
  size_t decls = 0;
  for (int round = 0; round < 5; ++round) {
    const std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    auto r = kelvo::load(dir / "main.kel");
    auto t1 = std::chrono::steady_clock::now();
    best_cpu = std::min(best_cpu, double(std::clock() - c0) / CLOCKS_PER_SEC);
    if (auto* d = std::get_if<kelvo::Diag>(&r)) {
      std::fprintf(stderr, "%s\n", kelvo::to_string(*d).c_str());
      return 1;
    }
    decls = std::get<kelvo::Program>(r).decls.size();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  fs::remove_all(dir);
  std::printf(
      "loaded %zu lines in %d files (%zu declarations) in %.3f s (processor %.3f s): %.0f "
      "klines/s\n",
      total_lines, files, decls, best, best_cpu, total_lines / 1e3 / best);
}
