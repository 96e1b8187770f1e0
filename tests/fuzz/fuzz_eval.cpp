// The evaluator over programs that pass the check (one or several files,
// see sources.h), each run within a step and a memory budget: no input may
// hang the run or exhaust memory, and every way it ends is a value, an error
// or a clean fault, never a crash. Programs that would reach outside the
// process (files, the network, Python, timers) are skipped.
#include <cstdio>
#include <string_view>
#include <variant>

#include "check/check.h"
#include "driver/pipeline.h"
#include "interp/interp.h"
#include "load/library.h"
#include "load/loader.h"
#include "load/resolve.h"
#include "sources.h"

namespace {

constexpr kelvo::Interp::Budget kBudget{20000, uint64_t{256} << 20};

bool stays_inside(const kelvo::Program& p) {
  for (const kelvo::Decl& d : p.decls) {
    const auto* imp = d.get<kelvo::ImportDecl>();
    if (!imp) continue;
    if (imp->py) return false;
    if (kelvo::library(imp->path) && imp->path != "math" && imp->path != "test") return false;
  }
  return true;
}

kelvo::RunResult run(std::string_view text) {
  auto loaded = kelvo::load(kelvo::fuzz::write_files(text));
  auto* p = std::get_if<kelvo::Program>(&loaded);
  if (!p || !stays_inside(*p) || !kelvo::check_with(*p).empty()) return {};
  kelvo::Resolver resolver;
  kelvo::resolve(*p, resolver);
  kelvo::Interp in(*p);
  in.set_budget(kBudget);
  (void)in.run_named("main");
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // input() meets the end of its input at once.
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text;
  if (!kelvo::fuzz::as_text(data, size, text)) return -1;
  // The interpreter's own thread, with the stack a run has.
  (void)kelvo::on_interp_thread([text] { return run(text); });
  return 0;
}
