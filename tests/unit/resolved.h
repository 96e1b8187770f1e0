// A program written to a temporary file, loaded and resolved, for tests
// that run the interpreter over it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "load/loader.h"
#include "load/resolve.h"

namespace kelvo::testing {

// Loaded only, for a test that changes the tree before resolving it.
inline Program loaded(const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path file =
      fs::temp_directory_path() / ("kelvo-resolve-" + std::to_string(getpid()) + ".kel");
  std::ofstream(file) << text;
  auto loaded = load(file);
  fs::remove(file);
  EXPECT_TRUE(std::holds_alternative<Program>(loaded));
  return std::move(std::get<Program>(loaded));
}

inline Program resolved(const std::string& text) {
  Program p = loaded(text);
  Resolver r;
  resolve(p, r);
  return p;
}

}  // namespace kelvo::testing
