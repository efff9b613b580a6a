#include <atomic>
#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "platform/memory.h"

namespace platform {

void give_back_free_memory(std::vector<asio::any_io_executor> threads, std::chrono::milliseconds delay,
                           std::function<void()> done) {
  if (threads.empty()) {
    release_free_memory();
    if (done) done();
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(threads.front(), delay);
  timer->async_wait([timer, threads = std::move(threads), done = std::move(done)](std::error_code) mutable {
    // Each thread's arena top is trimmed on that thread; the last to finish
    // walks the heap once for all of them.
    auto left = std::make_shared<std::atomic<std::size_t>>(threads.size());
    auto shared_done = std::make_shared<std::function<void()>>(std::move(done));
    for (const asio::any_io_executor& thread : threads) {
      asio::post(thread, [left, shared_done] {
        release_thread_free_memory();
        if (left->fetch_sub(1) != 1) return;
        release_free_memory();
        if (*shared_done) (*shared_done)();
      });
    }
  });
}

}  // namespace platform
