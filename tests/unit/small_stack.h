// Runs a test body on a thread with a small stack, to show that deep input
// fits with room to spare on the pipeline's far larger thread.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace kelvo::testing {

// AddressSanitizer's frames are several times larger than the optimised
// build's; the sanitizer build scales the small stack to match.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kStackScale = 4;
#else
constexpr size_t kStackScale = 1;
#endif
#else
constexpr size_t kStackScale = 1;
#endif

inline bool run_on_small_stack(const std::function<void()>& body, size_t bytes = size_t{2} << 20) {
  bytes *= kStackScale;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t tid;
  const bool started =
      pthread_create(&tid, &attr, trampoline, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(tid, nullptr);
  return started;
}

}  // namespace kelvo::testing
