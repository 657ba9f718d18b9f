#include "kernel/async/testing.hpp"

#include <cstdio>
#include <cstdlib>

namespace sorvane::async::detail {

void wait_for_test(TestLatch& latch, std::chrono::seconds limit) {
  std::unique_lock lock(latch.mutex);
  if (!latch.cv.wait_for(lock, limit, [&] { return latch.done; })) {
    std::fprintf(stderr, "run_test: the coroutine did not finish within %lld s (deadlock?)\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
}

void refuse_own_thread(const Runtime& runtime) {
  if (!runtime.on_own_thread()) return;
  std::fprintf(stderr, "run_test: called on one of the runtime's own threads\n");
  std::abort();
}

}  // namespace sorvane::async::detail
