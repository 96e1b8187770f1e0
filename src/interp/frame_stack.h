// The storage of call frames. Each call takes the slots and cells of its
// variables from one stack per interpreter (and so per thread) and gives
// them back when it returns, last in first out: a call allocates nothing.
// The stack grows by chunks that never move, so a frame stays where it is
// while the calls above it come and go. Slots not taken are unbound (null),
// and a frame unbinds its slots before it gives them back, so taking them
// costs nothing more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/value.h"

namespace kelvo {

class FrameStack {
 public:
  // Where the stack stood before a push; popping returns it there.
  struct Mark {
    Cell** top;
    size_t chunk;
  };
  // The storage of one frame: its slots, all unbound, and a cell for each,
  // uninitialised.
  struct Storage {
    Cell** slots;
    Cell* cells;
  };

  Storage push(uint32_t n, Mark& mark) {
    // Strictly more room than needed: before the first chunk there is none.
    if (static_cast<size_t>(limit_ - top_) > n) [[likely]] {
      mark = Mark{top_, cur_};
      Cell** slots = top_;
      top_ += n;
      return Storage{slots, cells_ + (slots - base_)};
    }
    return push_chunk(n, mark);
  }
  // Gives back what the push at `mark` took; its slots are unbound again.
  void pop(const Mark& m) {
    if (m.chunk != cur_) [[unlikely]]
      enter(m.chunk);
    top_ = m.top;
  }

 private:
  static constexpr size_t kChunkSlots = 4096;

  struct Chunk {
    std::unique_ptr<Cell*[]> slots;  // all null while not taken
    std::unique_ptr<std::byte[]> cells;
    size_t cap;
  };

  void enter(size_t chunk) {
    Chunk& c = chunks_[chunk];
    cur_ = chunk;
    base_ = c.slots.get();
    limit_ = base_ + c.cap;
    cells_ = reinterpret_cast<Cell*>(c.cells.get());
  }
  // The frame does not fit in the current chunk: it starts the next one.
  Storage push_chunk(uint32_t n, Mark& mark) {
    const bool first = chunks_.empty();
    const size_t next = first ? 0 : cur_ + 1;
    if (next < chunks_.size() && chunks_[next].cap < n) chunks_.resize(next);
    if (next == chunks_.size()) {
      const size_t cap = n >= kChunkSlots ? n + 1 : kChunkSlots;
      chunks_.push_back(Chunk{std::make_unique<Cell*[]>(cap),
                              std::make_unique_for_overwrite<std::byte[]>(cap * sizeof(Cell)),
                              cap});
    }
    // The mark of the first push is the start of the first chunk.
    mark = first ? Mark{chunks_[0].slots.get(), 0} : Mark{top_, cur_};
    enter(next);
    top_ = base_ + n;
    return Storage{base_, cells_};
  }

  std::vector<Chunk> chunks_;
  size_t cur_ = 0;
  Cell** base_ = nullptr;
  Cell** top_ = nullptr;
  Cell** limit_ = nullptr;
  Cell* cells_ = nullptr;
};

}  // namespace kelvo
