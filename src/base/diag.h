// Source positions and the one diagnostic type every stage before the run
// returns. Diagnostics are values: the front end never throws.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

struct Span {
  uint32_t line = 1;
  uint32_t col = 1;
  bool operator==(const Span&) const = default;
};

std::string to_string(Span s);

struct Diag {
  std::string message;
  std::optional<std::string> file;
  std::optional<Span> span;

  // Errors are the rare path: callers' code that builds them is kept out
  // of the way of the code that runs (cold sections). Never inlined, or
  // the call that marks that code cold would be gone.
  [[gnu::cold, gnu::noinline]] static Diag at(Span s, std::string msg) {
    return Diag{std::move(msg), std::nullopt, s};
  }
  [[gnu::cold, gnu::noinline]] static Diag bare(std::string msg) {
    return Diag{std::move(msg), std::nullopt, std::nullopt};
  }
};

// "file:line:col: message", dropping the parts that are not set.
std::string to_string(const Diag& d);

}  // namespace kelvo
