#include "util/parallel.hpp"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace vorla::util {
namespace {

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  for (const std::size_t count : {0u, 1u, 5u, 1000u}) {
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

}  // namespace
}  // namespace vorla::util
