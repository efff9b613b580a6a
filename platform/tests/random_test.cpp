#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A filled buffer ends in bytes that differ from what was there before: a
// short read that stopped early would leave the tail as it was.
TEST(RandomBytes, FillsBuffersOfEverySizeToTheEnd) {
  for (std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{257}, std::size_t{(1u << 20) + 7},
                           std::size_t{(33u << 20) + 3}}) {
    for (std::uint8_t before : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
      std::vector<std::uint8_t> buf(size, before);
      random_bytes(buf);
      std::size_t tail = std::min<std::size_t>(size, 32);
      bool changed = std::any_of(buf.end() - static_cast<std::ptrdiff_t>(tail), buf.end(),
                                 [&](std::uint8_t b) { return b != before; });
      if (size > 1) {
        EXPECT_TRUE(changed) << size;
      }
    }
  }
  random_bytes({});  // nothing to fill is not an error
}

TEST(RandomBytes, EveryByteValueTurnsUp) {
  std::vector<std::uint8_t> buf(1 << 20);
  random_bytes(buf);
  std::array<int, 256> counts{};
  for (std::uint8_t b : buf) ++counts[b];
  // About 4096 each; a generator that lost bits would leave values out.
  EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 3000);
  EXPECT_LT(*std::max_element(counts.begin(), counts.end()), 5200);
}

TEST(RandomBytes, DrawsFromManyThreadsAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::vector<std::array<std::uint8_t, 16>>> draws(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&draws, t] {
      draws[t].resize(kEach);
      for (auto& d : draws[t]) random_bytes(d);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::array<std::uint8_t, 16>> seen;
  for (const auto& list : draws) seen.insert(list.begin(), list.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform
