// Runs a test body on a thread with a small stack, to show that deep input
// fits with room to spare on the pipeline's far larger thread.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace kelvo::testing {

inline bool run_on_small_stack(const std::function<void()>& body, size_t bytes = size_t{2} << 20) {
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
