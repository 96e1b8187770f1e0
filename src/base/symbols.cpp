#include "base/symbols.h"

#include <atomic>
#include <bit>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace kelvo {

namespace {

// Texts live in chunks that never move once made, so a symbol's text is
// read without a lock: rendering a struct reads its type's and fields'
// names for every value, and a lock there would cost more than the rest.
// Each chunk is twice the size of the one before, so a small program's
// table stays small and a few dozen chunks hold every possible symbol.
constexpr unsigned kFirstBits = 6;
constexpr size_t kChunks = 33 - kFirstBits;

// The chunk of symbol `s` and its place there.
struct Place {
  size_t chunk, at;
};
Place place_of(Sym s) {
  const uint64_t n = uint64_t{s} + (uint64_t{1} << kFirstBits);
  const size_t chunk = static_cast<size_t>(std::bit_width(n)) - 1 - kFirstBits;
  return {chunk, static_cast<size_t>(n - (uint64_t{1} << (chunk + kFirstBits)))};
}

struct Table {
  std::shared_mutex mu;  // over `ids`, `count` and making chunks
  std::atomic<std::string*> chunks[kChunks] = {};
  uint64_t count = 0;
  std::unordered_map<std::string_view, Sym> ids;

  // Only under the exclusive lock.
  Sym add(std::string_view text) {
    if (count > UINT32_MAX) throw std::length_error("too many symbols");
    const Place p = place_of(static_cast<Sym>(count));
    std::string* c = chunks[p.chunk].load(std::memory_order_relaxed);
    if (!c) {
      c = new std::string[size_t{1} << (p.chunk + kFirstBits)];
      chunks[p.chunk].store(c, std::memory_order_release);
    }
    std::string& slot = c[p.at];
    slot = text;
    const Sym id = static_cast<Sym>(count++);
    ids.emplace(slot, id);
    return id;
  }
};

Table& table() {
  // Never destroyed: symbols outlive every thread.
  static Table* t = [] {
    auto* t = new Table();
    t->add("");  // kNoSym
    return t;
  }();
  return *t;
}

}  // namespace

Sym intern(std::string_view text) {
  Table& t = table();
  {
    std::shared_lock lock(t.mu);
    auto it = t.ids.find(text);
    if (it != t.ids.end()) return it->second;
  }
  std::unique_lock lock(t.mu);
  auto it = t.ids.find(text);
  if (it != t.ids.end()) return it->second;
  return t.add(text);
}

// A symbol reached this thread after its text was written (it came from
// `intern`, through the lock, or through data handed over between threads),
// so the chunk and the text are both in place.
const std::string& sym_text(Sym s) {
  const Place p = place_of(s);
  return table().chunks[p.chunk].load(std::memory_order_acquire)[p.at];
}

}  // namespace kelvo
