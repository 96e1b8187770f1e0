// An insertion-ordered hash table with constant-time insert, lookup and
// erase. Entries live in one array in insertion order; an open-addressing
// index maps hashes to entry positions. Erasing leaves a dead entry behind
// (its key and value are released at once) and a marker in the index; when
// dead entries make up half of the array it is compacted and the index
// rebuilt, so each erase costs amortised O(1), where shifting every later
// entry down would make deleting n keys quadratic.
//
// The index is probed the way the best dynamic-language dictionaries do
// it: the first slot comes straight from the hash, so keys with
// neighbouring hashes (counters) sit in neighbouring slots and are looked
// up in memory order; later probes are steered by the hash's higher bits,
// so a dense block of such keys never forms one long run that misses and
// erases would have to walk.
//
// K and V must be default-constructible (an erased entry is reset to
// empty ones) and movable.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace kelvo {

template <class K, class V, class Hash, class Eq = std::equal_to<K>>
class OrderedTable {
 public:
  using value_type = std::pair<K, V>;

  template <bool Const>
  class Iter {
   public:
    using Entry = std::conditional_t<Const, const value_type, value_type>;
    using Live = const uint8_t;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    Iter() = default;
    Iter(Entry* e, Live* dead, Entry* end) : e_(e), dead_(dead), end_(end) { skip(); }
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : e_(o.e_), dead_(o.dead_), end_(o.end_) {}

    Entry& operator*() const { return *e_; }
    Entry* operator->() const { return e_; }
    auto& value() const { return e_->second; }
    Iter& operator++() {
      ++e_;
      ++dead_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    bool operator==(const Iter& o) const { return e_ == o.e_; }
    bool operator!=(const Iter& o) const { return e_ != o.e_; }

   private:
    template <bool>
    friend class Iter;
    void skip() {
      while (e_ != end_ && *dead_) {
        ++e_;
        ++dead_;
      }
    }
    Entry* e_ = nullptr;
    Live* dead_ = nullptr;
    Entry* end_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  OrderedTable() = default;

  size_t size() const { return entries_.size() - dead_count_; }
  bool empty() const { return size() == 0; }

  iterator begin() { return iterator(entries_.data(), dead_.data(), end_ptr()); }
  iterator end() { return iterator(end_ptr(), nullptr, end_ptr()); }
  const_iterator begin() const { return const_iterator(entries_.data(), dead_.data(), end_ptr()); }
  const_iterator end() const { return const_iterator(end_ptr(), nullptr, end_ptr()); }

  iterator find(const K& k) {
    const size_t at = slot_of(k);
    return at == kNone ? end() : at_entry(entry_of(index_[at]));
  }
  const_iterator find(const K& k) const { return const_cast<OrderedTable*>(this)->find(k); }

  // A new key goes to the end; an existing key keeps its place.
  template <class KK, class VV>
  std::pair<iterator, bool> insert_or_assign(KK&& k, VV&& v) {
    const size_t h = Hash()(k);
    const size_t at = probe(k, h);
    if (at != kNone) {
      const size_t i = entry_of(index_[at]);
      entries_[i].second = std::forward<VV>(v);
      return {at_entry(i), false};
    }
    return {append(std::forward<KK>(k), std::forward<VV>(v), h), true};
  }
  // Keeps the existing value when the key is present.
  template <class KK, class VV>
  std::pair<iterator, bool> emplace(KK&& k, VV&& v) {
    const size_t h = Hash()(k);
    const size_t at = probe(k, h);
    if (at != kNone) return {at_entry(entry_of(index_[at])), false};
    return {append(std::forward<KK>(k), std::forward<VV>(v), h), true};
  }

  std::pair<iterator, bool> insert(value_type e) {
    return emplace(std::move(e.first), std::move(e.second));
  }

  size_t erase(const K& k) {
    const size_t at = slot_of(k);
    if (at == kNone) return 0;
    const size_t i = entry_of(index_[at]);
    unlink(at);
    if (i + 1 == entries_.size()) {
      entries_.pop_back();
      dead_.pop_back();
      trim_tail();
    } else {
      // Released now: the values an erase drops must not live on unseen.
      entries_[i] = value_type();
      dead_[i] = 1;
      ++dead_count_;
      if (dead_count_ * 2 > entries_.size()) compact();
    }
    return 1;
  }

  void clear() {
    entries_.clear();
    dead_.clear();
    index_.clear();
    dead_count_ = 0;
  }

  void reserve(size_t n) {
    entries_.reserve(n);
    dead_.reserve(n);
    if (n * 2 > index_.size()) rebuild(n);
  }

 private:
  // An index slot: the entry position plus two in the low half, the
  // hash's low 32 bits in the high half, compared before the keys are.
  static constexpr uint64_t kEmpty = 0;
  static constexpr uint64_t kErased = 1;  // probes go on past it
  static constexpr size_t kNone = ~size_t{0};
  static size_t entry_of(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFFu) - 2; }
  static uint32_t hash_of(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static uint64_t make_slot(size_t entry, size_t h) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(h)) << 32) | (entry + 2);
  }

  // The probe sequence: visits every slot of a power-of-two index once the
  // perturbation has run out.
  struct Probe {
    size_t at, perturb, mask;
    Probe(size_t h, size_t m) : at(h & m), perturb(h), mask(m) {}
    void next() {
      perturb >>= 5;
      at = (at * 5 + perturb + 1) & mask;
    }
  };

  value_type* end_ptr() const { return const_cast<value_type*>(entries_.data() + entries_.size()); }
  iterator at_entry(size_t i) { return iterator(entries_.data() + i, dead_.data() + i, end_ptr()); }
  size_t mask() const { return index_.size() - 1; }

  size_t slot_of(const K& k) const {
    if (index_.empty()) return kNone;
    return probe(k, Hash()(k));
  }
  size_t probe(const K& k, size_t h) const {
    if (index_.empty()) return kNone;
    const uint32_t h32 = static_cast<uint32_t>(h);
    for (Probe p(h, mask());; p.next()) {
      const uint64_t s = index_[p.at];
      if (s == kEmpty) return kNone;
      if (s != kErased && hash_of(s) == h32 && Eq()(entries_[entry_of(s)].first, k)) return p.at;
    }
  }

  template <class KK, class VV>
  iterator append(KK&& k, VV&& v, size_t h) {
    // At most two thirds of the slots in use, erase markers included.
    if ((size() + erased_ + 1) * 3 > index_.size() * 2) rebuild(size() + 1);
    const size_t i = entries_.size();
    entries_.emplace_back(std::forward<KK>(k), std::forward<VV>(v));
    dead_.push_back(0);
    place(make_slot(i, h), h);
    return at_entry(i);
  }

  void place(uint64_t slot, size_t h) {
    Probe p(h, mask());
    while (index_[p.at] > kErased) p.next();
    if (index_[p.at] == kErased) --erased_;
    index_[p.at] = slot;
  }

  void unlink(size_t at) {
    index_[at] = kErased;
    ++erased_;
  }

  // Dead entries at the end need no compaction: they just go.
  void trim_tail() {
    while (!dead_.empty() && dead_.back()) {
      entries_.pop_back();
      dead_.pop_back();
      --dead_count_;
    }
  }

  void compact() {
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (dead_[i]) continue;
      if (out != i) entries_[out] = std::move(entries_[i]);
      ++out;
    }
    entries_.resize(out);
    dead_.assign(out, 0);
    dead_count_ = 0;
    rebuild(out);
  }

  // A fresh index without erase markers, at most half full for `live`
  // entries.
  void rebuild(size_t live) {
    size_t cap = 8;
    while (cap < live * 2) cap *= 2;
    index_.assign(cap, kEmpty);
    erased_ = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (dead_[i]) continue;
      const size_t h = Hash()(entries_[i].first);
      place(make_slot(i, h), h);
    }
  }

  std::vector<value_type> entries_;
  std::vector<uint8_t> dead_;
  std::vector<uint64_t> index_;
  size_t dead_count_ = 0;
  size_t erased_ = 0;  // erase markers in the index
};

}  // namespace kelvo
