#include "base/symbols.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kelvo {

namespace {

struct Table {
  std::shared_mutex mu;
  // A deque never moves its elements, so references handed out stay valid.
  std::deque<std::string> texts{std::string()};
  std::unordered_map<std::string_view, Sym> ids;
};

Table& table() {
  static Table* t = new Table();  // never destroyed: symbols outlive every thread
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
  const Sym id = static_cast<Sym>(t.texts.size());
  t.texts.emplace_back(text);
  t.ids.emplace(t.texts.back(), id);
  return id;
}

const std::string& sym_text(Sym s) {
  Table& t = table();
  std::shared_lock lock(t.mu);
  return t.texts[s];
}

}  // namespace kelvo
