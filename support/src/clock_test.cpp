/*
 * Moves the fake clock by hand and from several threads, and checks that the real clock is one
 * object that really blocks.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenToldOrSleptOn) {
  FakeClock clock;
  const Instant start = clock.now();
  EXPECT_EQ(clock.now(), start);
  clock.advance(5s);
  EXPECT_EQ(clock.now() - start, 5s);
  clock.sleep_for(500ms);  // returns at once
  EXPECT_EQ(clock.now() - start, 5500ms);
  // A negative step is ignored, so the total stays at 5 s plus 500 ms.
  clock.advance(-1s);
  EXPECT_EQ(clock.now() - start, 5500ms);
}

TEST(FakeClock, AdvancesFromManyThreadsAddUp) {
  FakeClock clock;
  const Instant start = clock.now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.sleep_for(1ms);
        (void)clock.now();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 1000 sleeps of 1 ms; a lost update would leave less.
  EXPECT_EQ(clock.now() - start, 4000ms);
}

TEST(RealClock, IsOneMonotonicClockThatReallySleeps) {
  Clock& clock = real_clock();
  EXPECT_EQ(&clock, &real_clock());
  const Instant before = clock.now();
  clock.sleep_for(20ms);
  // A lower bound only, since a sleep may overrun.
  EXPECT_GE(clock.now() - before, 20ms);
}

}  // namespace
}  // namespace support
