/*
 * Tests parallel_for(count, n, fn). Each index in [0, count) must be called exactly once. When
 * count does not exceed n, the calls run in order on the calling thread. An exception thrown by fn
 * is rethrown to the caller.
 */
#include "util/parallel.hpp"

#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::util {
namespace {

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  // Count 0 checks that an empty range makes no calls.
  for (const std::size_t count : {0u, 1u, 5u, 1000u}) {
    // The counters are atomic because several threads may increment them at once.
    std::vector<std::atomic<int>> calls(count);
    parallel_for(count, 4, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
  }
}

TEST(ParallelFor, SmallCountsRunInOrderOnTheCallingThread) {
  std::vector<std::size_t> order;
  parallel_for(10, 100, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ParallelFor, RethrowsAWorkersExceptionOnTheCallingThread) {
  auto throw_at_ten = [](std::atomic<int>& calls) {
    return [&calls](std::size_t i) {
      calls.fetch_add(1);
      if (i == 10) throw std::runtime_error("item 10");
    };
  };
  // On threads: the exception comes back, whatever the others did meanwhile.
  std::atomic<int> threaded{0};
  EXPECT_THROW(parallel_for(1000, 1, throw_at_ten(threaded)), std::runtime_error);
  // On the calling thread alone: nothing after the failing item runs.
  std::atomic<int> alone{0};
  EXPECT_THROW(parallel_for(1000, 1000, throw_at_ten(alone)), std::runtime_error);
  // Indices 0 through 10 ran, eleven calls, and the throw at index 10 stopped the loop.
  EXPECT_EQ(alone.load(), 11);
}

}  // namespace
}  // namespace vorla::util
