// The storage of call frames. Each call takes the slots and cells of its
// variables from one stack per interpreter (and so per thread) and gives
// them back when it returns, last in first out: a call allocates nothing.
// The stack grows by chunks that never move, so a frame stays where it is
// while the calls above it come and go.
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
    size_t chunk = 0;
    size_t used = 0;
  };
  // The storage of one frame: `n` slots and a cell for each, both
  // uninitialised.
  struct Storage {
    Cell** slots;
    Cell* cells;
  };

  Storage push(uint32_t n, Mark& mark) {
    const size_t bytes = n * kSlotBytes;
    if (cur_ < chunks_.size()) {
      Chunk& c = chunks_[cur_];
      if (c.cap - c.used >= bytes) {
        mark = Mark{cur_, c.used};
        std::byte* p = c.mem.get() + c.used;
        c.used += bytes;
        return at(p, n);
      }
    }
    return push_chunk(n, mark);
  }
  void pop(const Mark& m) {
    cur_ = m.chunk;
    if (cur_ < chunks_.size()) chunks_[cur_].used = m.used;
  }

 private:
  static constexpr size_t kSlotBytes = sizeof(Cell) + sizeof(Cell*);
  static constexpr size_t kChunkBytes = 2048 * kSlotBytes;
  static_assert(alignof(Cell) <= alignof(Cell*) && sizeof(Cell) % alignof(Cell*) == 0);

  struct Chunk {
    std::unique_ptr<std::byte[]> mem;
    size_t cap = 0;
    size_t used = 0;
  };

  static Storage at(std::byte* p, uint32_t n) {
    auto* cells = reinterpret_cast<Cell*>(p);
    return Storage{reinterpret_cast<Cell**>(p + n * sizeof(Cell)), cells};
  }
  // The frame does not fit in the current chunk: it starts the next one.
  Storage push_chunk(uint32_t n, Mark& mark) {
    const size_t bytes = n * kSlotBytes;
    const size_t next = chunks_.empty() ? 0 : cur_ + 1;
    mark = chunks_.empty() ? Mark{} : Mark{cur_, chunks_[cur_].used};
    if (next < chunks_.size() && chunks_[next].cap < bytes) chunks_.resize(next);
    if (next == chunks_.size()) {
      const size_t cap = bytes > kChunkBytes ? bytes : kChunkBytes;
      chunks_.push_back(Chunk{std::make_unique_for_overwrite<std::byte[]>(cap), cap, 0});
    }
    cur_ = next;
    chunks_[cur_].used = bytes;
    return at(chunks_[cur_].mem.get(), n);
  }

  std::vector<Chunk> chunks_;
  size_t cur_ = 0;
};

}  // namespace kelvo
