// Loading and checking throughput: a generated, well-typed program of
// about 200,000 lines in 20 files (an entry and 19 modules it imports) is
// lexed, parsed, renamed and interned, then checked; and formatting the
// same files (read, lexed with comments, parsed, printed and compared, as
// `kelvo fmt --check` does, releasing each tree), which should take no
// longer than loading them (and releasing the loaded program).
// Prints the best of five rounds of each. With no argument it measures 50k, 100k and 200k
// lines, to show that both stay linear; with an argument, that many lines
// per file.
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

#include "base/fileio.h"
#include "check/check.h"
#include "format/printer.h"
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
         "            total = total + float(it.count) * rate / 100.0 - 3.0\n"
         "        } else if it.count < 0 {\n"
         "            return 0.0, error.new(sprintf(\"negative count at %d\", i))\n"
         "        }\n"
         "        seen[it.name] = len(seen) + 1\n"
         "    }\n"
         "    best := Item{name: \"none\", count: -1}\n"
         "    for _, it := range items {\n"
         "        best = pick(best, it)\n"
         "    }\n"
         "    scale := fn(x float) float { return x * rate }\n"
         "    parts := []str{best.name, str(len(seen))}\n"
         "    print(\"%s: %v\", parts.join(\", \"), scale(total))\n"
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

struct Timing {
  double wall = 1e9, cpu = 1e9;
  void take(std::clock_t c0, std::chrono::steady_clock::time_point t0) {
    cpu = std::min(cpu, double(std::clock() - c0) / CLOCKS_PER_SEC);
    wall = std::min(wall,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
};

// Formats every file in `dir`; returns how many would change.
size_t format_all(const fs::path& dir) {
  size_t changed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string text;
    if (auto why = kelvo::read_text_file(entry.path().string(), text)) {
      std::fprintf(stderr, "%s\n", why->c_str());
      std::exit(1);
    }
    auto r = kelvo::fmt_source(text);
    if (auto* d = std::get_if<kelvo::Diag>(&r)) {
      std::fprintf(stderr, "%s\n", kelvo::to_string(*d).c_str());
      std::exit(1);
    }
    changed += std::get<std::string>(r) != text;
  }
  return changed;
}

// Writes the program into `dir`; returns its number of lines.
size_t write_program(const fs::path& dir, int files, int lines_per_file) {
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
  return total_lines;
}

int measure(int lines_per_file) {
  const int files = 20;
  std::string tmpl = (fs::temp_directory_path() / "kelvo-bench-load-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const size_t total_lines = write_program(dir, files, lines_per_file);

  // Wall time, and processor time, which a busy machine disturbs less.
  // Formatting goes first, on a heap that loading and checking have not
  // yet filled with the freed nodes of five programs.
  Timing load, check, format, release;
  size_t decls = 0, diags = 0;
  for (int round = 0; round < 5; ++round) {
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    format_all(dir);
    format.take(c0, t0);
  }
  for (int round = 0; round < 5; ++round) {
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    auto r = kelvo::load(dir / "main.kel");
    load.take(c0, t0);
    if (auto* d = std::get_if<kelvo::Diag>(&r)) {
      std::fprintf(stderr, "%s\n", kelvo::to_string(*d).c_str());
      return 1;
    }
    auto& program = std::get<kelvo::Program>(r);
    decls = program.decls.size();
    c0 = std::clock();
    t0 = std::chrono::steady_clock::now();
    diags = kelvo::check_with(program).size();
    check.take(c0, t0);
    // Formatting releases each file's tree as it goes; the loaded program
    // is released here, timed on its own.
    c0 = std::clock();
    t0 = std::chrono::steady_clock::now();
    { kelvo::Program gone = std::move(program); }
    release.take(c0, t0);
  }
  fs::remove_all(dir);
  if (diags) {
    std::fprintf(stderr, "the generated program has %zu diagnostics\n", diags);
    return 1;
  }
  std::printf(
      "%7zu lines, %d files, %6zu declarations: load %.3f s (processor %.3f s), "
      "check %.3f s (processor %.3f s), %.0f klines/s loaded and checked; "
      "release %.3f s (processor %.3f s); format with release %.3f s (processor %.3f s)\n",
      total_lines, files, decls, load.wall, load.cpu, check.wall, check.cpu,
      total_lines / 1e3 / (load.wall + check.wall), release.wall, release.cpu, format.wall,
      format.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return measure(std::atoi(argv[1]));
  for (int per_file : {2500, 5000, 10000})
    if (int rc = measure(per_file)) return rc;
  return 0;
}
