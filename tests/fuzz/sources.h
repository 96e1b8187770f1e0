// Fuzz input as source files. Text that is not UTF-8 never reaches the
// front end (the loader refuses it), so such input is skipped. Input for
// several files separates them with lines "//--- NAME", NAME being the
// file the following text goes to; the first file is main.kel.
#pragma once
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace kelvo::fuzz {

inline bool as_text(const uint8_t* data, size_t size, std::string_view& out) {
  out = std::string_view(reinterpret_cast<const char*>(data), size);
  return utf8::valid(out);
}

// A name that stays inside the folder: letters, digits, '_' and '.'.
inline bool plain_name(std::string_view n) {
  if (n.empty() || n.size() > 32 || n[0] == '.') return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return true;
}

// Writes the files of `text` into a folder of this process's own in
// memory-backed storage, emptied first; returns the entry's path.
inline std::filesystem::path write_files(std::string_view text) {
  namespace fs = std::filesystem;
  static const fs::path dir = fs::path("/dev/shm") / ("kelvo-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr std::string_view kMark = "//--- ";
  std::string name = "main.kel";
  std::string body;
  auto flush = [&] {
    std::ofstream(dir / name, std::ios::binary | std::ios::app) << body;
    body.clear();
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(kMark) && plain_name(line.substr(kMark.size()))) {
      flush();
      name = std::string(line.substr(kMark.size()));
    } else {
      body.append(line);
      if (end < text.size()) body += '\n';
    }
    pos = end + 1;
  }
  flush();
  return dir / "main.kel";
}

}  // namespace kelvo::fuzz
