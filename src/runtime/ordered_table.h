// An insertion-ordered hash table with constant-time insert, lookup and
// erase. Entries live in one array in insertion order; an open-addressing
// index maps hashes to entry positions. Erasing leaves a dead entry behind
// (its key and value are released at once) and a marker in the index; when
// dead entries make up half of the array it is compacted and the index
// rebuilt, so each erase costs amortised O(1), where shifting every later
// entry down would make deleting n keys quadratic.
//
// The index holds 4-byte slots: an entry's position in the low bits, as
// few as the table's size needs, and the high bits of its hash in the rest,
// so a large table's index is half the size it would be with the whole hash
// beside each position and more of it stays in the processor's caches,
// while a probe that meets another key's slot can still tell it apart
// without reading that entry (an entry of a large table is a cache miss).
// Each entry's full hash is kept with the entry, so growing or compacting
// the index reads the entries in order instead of hashing every key again
// (for string keys that would be a visit to every string object). A key
// type may hold its hash itself (`Hash::keep(key, h)` and `Hash::kept(key)`,
// as map keys do in spare bits of their header); the table then needs no
// array of hashes beside the entries.
//
// The index is probed much the way the best dynamic-language dictionaries
// do it: the first slot comes straight from the hash, so keys with
// neighbouring hashes (counters) sit in neighbouring slots and are looked
// up in memory order; the next few probes stay in the first slot's cache
// line, where a collision costs no further miss on a large table; later
// probes are steered by the hash's higher bits, so a dense block of such
// keys never forms one long run that misses and erases would have to walk.
//
// A walk by position (`Walk`) pins the table: while pinned, entries never
// move (no compaction, no trimming of dead entries at the end), so the
// positions present when the walk started stay where they are and new keys
// land after them. An entry erased while pinned keeps its key until the
// last pin goes, so the walk can still tell which key stood there.
//
// K and V must be default-constructible (an erased entry is reset to
// empty ones) and movable.
#pragma once
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "runtime/reloc_array.h"

namespace kelvo {

// Whether keys of type K keep their own hash, through the hash functor.
template <class K, class Hash>
concept KeyKeepsHash = requires(K& k, const K& ck, uint32_t h) {
  Hash::keep(k, h);
  { Hash::kept(ck) } -> std::same_as<uint32_t>;
};

template <class K, class V, class Hash, class Eq = std::equal_to<K>>
class OrderedTable {
  static constexpr bool kKeyKeepsHash = KeyKeepsHash<K, Hash>;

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
    // At an entry known to be live: its flag is not read, which for a
    // lookup in a large table would be one more cache miss.
    struct AtLive {};
    Iter(Entry* e, Live* dead, Entry* end, AtLive) : e_(e), dead_(dead), end_(end) {}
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
  // A copy is never pinned: the keys that pins keep are dropped from it.
  OrderedTable(const OrderedTable& o)
      : entries_(o.entries_),
        hashes_(o.hashes_),
        dead_(o.dead_),
        index_(o.index_),
        pos_mask_(o.pos_mask_),
        dead_count_(o.dead_count_),
        erased_(o.erased_) {
    for (size_t at : o.kept_) {
      entries_[at] = value_type();
      dead_[at] = kDead;
    }
  }
  OrderedTable(OrderedTable&&) noexcept = default;
  OrderedTable& operator=(const OrderedTable& o) {
    OrderedTable t(o);
    return *this = std::move(t);
  }
  OrderedTable& operator=(OrderedTable&&) noexcept = default;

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
    const uint32_t h = hash(k);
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
    const uint32_t h = hash(k);
    const size_t at = probe(k, h);
    if (at != kNone) return {at_entry(entry_of(index_[at])), false};
    return {append(std::forward<KK>(k), std::forward<VV>(v), h), true};
  }
  // The value of `k`, added as `V()` at the end when the key is new: one
  // probe for an assignment that may add a key.
  template <class KK>
  V& slot(KK&& k) {
    const uint32_t h = hash(k);
    const size_t at = probe(k, h);
    if (at != kNone) return entries_[entry_of(index_[at])].second;
    return append(std::forward<KK>(k), V(), h)->second;
  }

  std::pair<iterator, bool> insert(value_type e) {
    return emplace(std::move(e.first), std::move(e.second));
  }

  size_t erase(const K& k) {
    const size_t at = slot_of(k);
    if (at == kNone) return 0;
    const size_t i = entry_of(index_[at]);
    unlink(at);
    if (pins_ > 0) {
      // The key stays for the walks; the value goes now, as below.
      entries_[i].second = V();
      dead_[i] = kDeadKeyKept;
      ++dead_count_;
      kept_.push_back(i);
    } else if (i + 1 == entries_.size()) {
      pop_entry();
      trim_tail();
    } else {
      // Released now: the values an erase drops must not live on unseen.
      entries_[i] = value_type();
      dead_[i] = kDead;
      ++dead_count_;
      if (dead_count_ * 2 > entries_.size()) compact();
    }
    return 1;
  }

  // Walks the keys present when it starts, in order, while the table may
  // change under it: `next` yields each one's entry as it is when reached,
  // skipping keys erased meanwhile (a key erased and added again is met at
  // its old place, with its new value); keys added during the walk are not
  // visited. Only the outermost walk over a table sees it this way: an
  // inner walk cannot tell keys erased before it started from keys erased
  // since, so a caller checks `pinned` first and walks a copy of the keys
  // instead when another walk is going on.
  class Walk {
   public:
    explicit Walk(OrderedTable& t) : t_(t), end_(t.entries_.size()) {
      if (t_.pins_++ == 0) t_.pinned_size_ = end_;
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() { t_.unpin(); }
    value_type* next() {
      while (at_ < end_) {
        const size_t i = at_++;
        if (!t_.dead_[i]) return &t_.entries_[i];
        // A key erased under the pins is back only if some key was added
        // since they began (entries never go while pinned); else looking
        // it up again, a probe that runs on to an empty slot past the
        // erase markers, is skipped.
        if (t_.dead_[i] != kDeadKeyKept || t_.entries_.size() == t_.pinned_size_) continue;
        auto it = t_.find(t_.entries_[i].first);
        if (it != t_.end()) return &*it;
      }
      return nullptr;
    }

   private:
    OrderedTable& t_;
    size_t end_;
    size_t at_ = 0;
  };
  bool pinned() const { return pins_ > 0; }

  void clear() {
    entries_.clear();
    hashes_.clear();
    dead_.clear();
    index_.clear();
    dead_count_ = 0;
  }

  void reserve(size_t n) {
    entries_.reserve(n);
    if constexpr (!kKeyKeepsHash) hashes_.reserve(n);
    dead_.reserve(n);
    if (n * 2 > index_.size()) rebuild(n);
  }

 private:
  // An index slot: the entry position plus two under `pos_mask_`, the
  // hash's bits above it. Positions stay below 2^32 as no table gets near
  // that many entries (the interpreter bounds a map far lower), and more
  // would not fit in memory. A live slot's position part is at least two,
  // so it is neither of these:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kErased = 1;  // probes go on past it
  static constexpr size_t kNone = ~size_t{0};
  // What `dead_` says of an entry.
  static constexpr uint8_t kDead = 1;
  static constexpr uint8_t kDeadKeyKept = 2;
  size_t entry_of(uint32_t slot) const { return size_t{slot & pos_mask_} - 2; }
  uint32_t make_slot(size_t entry, uint32_t h) const {
    return (h & ~pos_mask_) | static_cast<uint32_t>(entry + 2);
  }
  static uint32_t hash(const K& k) { return static_cast<uint32_t>(Hash()(k)); }

  // Each entry's hash, in its key or beside it.
  uint32_t hash_at(size_t i) const {
    if constexpr (kKeyKeepsHash)
      return Hash::kept(entries_[i].first);
    else
      return hashes_[i];
  }
  void pop_entry() {
    entries_.pop_back();
    if constexpr (!kKeyKeepsHash) hashes_.pop_back();
    dead_.pop_back();
  }

  // The probe sequence: first a few neighbours within the home slot's group
  // of eight (one cache line, so they cost no further memory access), then
  // jumps steered by the hash; it visits every slot of a power-of-two index
  // once the perturbation has run out.
  struct Probe {
    static constexpr unsigned kNear = 3;
    size_t at, perturb, mask;
    unsigned near = 0;
    Probe(uint32_t h, size_t m) : at(h & m), perturb(h), mask(m) {}
    void next() {
      if (near < kNear) {
        ++near;
        at = (at & ~size_t{7}) | ((at + 1) & 7);
        return;
      }
      perturb >>= 5;
      at = (at * 5 + perturb + 1) & mask;
    }
  };

  value_type* end_ptr() const { return const_cast<value_type*>(entries_.data() + entries_.size()); }
  iterator at_entry(size_t i) {
    return iterator(entries_.data() + i, dead_.data() + i, end_ptr(), typename iterator::AtLive{});
  }
  size_t mask() const { return index_.size() - 1; }

  size_t slot_of(const K& k) const {
    if (index_.empty()) return kNone;
    return probe(k, hash(k));
  }
  size_t probe(const K& k, uint32_t h) const {
    if (index_.empty()) return kNone;
    const uint32_t tag = h & ~pos_mask_;
    for (Probe p(h, mask());; p.next()) {
      const uint32_t s = index_[p.at];
      if (s == kEmpty) return kNone;
      if (s != kErased && (s & ~pos_mask_) == tag) {
        const size_t i = entry_of(s);
        if (hash_at(i) == h && Eq()(entries_[i].first, k)) return p.at;
      }
    }
  }

  template <class KK, class VV>
  iterator append(KK&& k, VV&& v, uint32_t h) {
    // At most two thirds of the slots in use, erase markers included.
    if ((size() + erased_ + 1) * 3 > index_.size() * 2 || entries_.size() + 2 > pos_mask_)
      rebuild(size() + 1);
    const size_t i = entries_.size();
    entries_.emplace_back(std::forward<KK>(k), std::forward<VV>(v));
    if constexpr (kKeyKeepsHash)
      Hash::keep(entries_.back().first, h);
    else
      hashes_.push_back(h);
    dead_.push_back(0);
    place(make_slot(i, h), h);
    return at_entry(i);
  }

  void place(uint32_t slot, uint32_t h) {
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
      pop_entry();
      --dead_count_;
    }
  }

  void compact() {
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (dead_[i]) continue;
      if (out != i) {
        entries_[out] = std::move(entries_[i]);
        if constexpr (!kKeyKeepsHash) hashes_[out] = hashes_[i];
      }
      ++out;
    }
    entries_.resize(out);
    if constexpr (!kKeyKeepsHash) hashes_.resize(out);
    dead_.assign_zeroed(out);
    dead_count_ = 0;
    rebuild(out);
  }

  // A fresh index without erase markers, at most half full for `live`
  // entries, its positions wide enough for twice the entries there are.
  void rebuild(size_t live) {
    size_t cap = 8;
    while (cap < live * 2) cap *= 2;
    static_assert(kEmpty == 0);
    index_.assign_zeroed(cap);
    erased_ = 0;
    const int bits = std::bit_width(std::max(entries_.size() + 1, live) * 2 + 2);
    pos_mask_ = bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
    // The hashes are read in order, so each entry's home slot is fetched a
    // few entries ahead: the index is written at random, and a large one
    // would otherwise wait on memory once per entry.
    constexpr size_t kAhead = 8;
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&index_[hash_at(i + kAhead) & mask()], 1);
      if (!dead_[i]) place(make_slot(i, hash_at(i)), hash_at(i));
    }
  }

  // The last pin going drops the keys the pins kept, then tidies up as
  // erasing would have.
  void unpin() {
    if (--pins_ > 0) return;
    for (size_t i : kept_) {
      entries_[i] = value_type();
      dead_[i] = kDead;
    }
    kept_.clear();
    trim_tail();
    if (dead_count_ * 2 > entries_.size()) compact();
  }

  // Arrays of elements that move bytewise grow by remapping when large
  // (runtime/reloc_array.h); other elements go in vectors.
  template <class T>
  using Array = std::conditional_t<kRelocatable<T>, RelocArray<T>, std::vector<T>>;
  Array<value_type> entries_;
  // Each entry's hash, unless its key keeps it: then nothing, not even the
  // vector's three words, as a map of a few entries is mostly overhead.
  struct NoHashes {
    void clear() {}
  };
  [[no_unique_address]] std::conditional_t<kKeyKeepsHash, NoHashes, RelocArray<uint32_t>>
      hashes_;
  RelocArray<uint8_t> dead_;  // 0, kDead or kDeadKeyKept
  RelocArray<uint32_t> index_;
  uint32_t pos_mask_ = 0;  // the position part of an index slot
  size_t dead_count_ = 0;
  size_t erased_ = 0;  // erase markers in the index
  uint32_t pins_ = 0;  // walks going on
  size_t pinned_size_ = 0;  // the number of entries when the first pin came
  std::vector<size_t> kept_;  // the entries marked kDeadKeyKept
};

}  // namespace kelvo
