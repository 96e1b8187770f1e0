#include "runtime/ctx_inner.h"

namespace kelvo {

std::optional<std::string_view> CtxInner::err() const {
  // The flag comes first: a handle both interrupted and past its deadline
  // reports the interrupt.
  if (interrupted()) return "interrupted";
  if (deadline && Clock::now() >= *deadline) return "deadline exceeded";
  return std::nullopt;
}

std::optional<CtxInner::Clock::duration> CtxInner::remaining() const {
  if (!deadline) return std::nullopt;
  const auto now = Clock::now();
  return *deadline > now ? *deadline - now : Clock::duration::zero();
}

Value CtxInner::make(const std::atomic<bool>* sigint, std::optional<Clock::time_point> deadline) {
  auto* inner = new CtxInner;
  inner->sigint = sigint;
  inner->deadline = deadline;
  return Value::adopt_shared(Value::Ctx, inner);
}

}  // namespace kelvo
