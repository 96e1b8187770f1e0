// The state of a cancellation handle (a Ctx value): an optional deadline on
// the monotonic clock and, optionally, the process's Ctrl-C flag. Handles
// are immutable once made and counted atomically, so any thread may hold,
// read and drop them; deriving a handle makes a new one.
#pragma once
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "runtime/value.h"

namespace kelvo {

struct CtxInner : AtomicObj {
  using Clock = std::chrono::steady_clock;

  const std::atomic<bool>* sigint = nullptr;  // the process-wide flag, or none
  std::optional<Clock::time_point> deadline;

  // "interrupted" when the handle carries the flag and it is set, else
  // "deadline exceeded" once the deadline is reached; nothing otherwise.
  std::optional<std::string_view> err() const;
  bool interrupted() const { return sigint && sigint->load(std::memory_order_relaxed); }
  // Time left until the deadline, zero once it passed; none without one.
  std::optional<Clock::duration> remaining() const;

  // A new Ctx value.
  static Value make(const std::atomic<bool>* sigint, std::optional<Clock::time_point> deadline);
  // The handle inside a Ctx value.
  static const CtxInner& of(const Value& v) {
    return *static_cast<const CtxInner*>(v.shared_obj());
  }
};

}  // namespace kelvo
