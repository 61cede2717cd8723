#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorla::util {

namespace {

// Beyond this the work is bound by the file system rather than by the cores.
constexpr std::size_t k_max_threads = 8;

}  // namespace

void parallel_for(std::size_t count, std::size_t min_per_thread,
                  const std::function<void(std::size_t)>& work) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min({cores, k_max_threads, count / std::max<std::size_t>(min_per_thread, 1)});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  // An exception ends the work of every thread and is rethrown on the calling one, as it
  // would be were the items run there one after another.
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto worker = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next.store(count);
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    try {
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // Out of threads: the ones started and this one share the work.
    }
    worker();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorla::util
