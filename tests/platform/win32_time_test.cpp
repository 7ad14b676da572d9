// Windows file times on this platform.
#include "platform/win32_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Win32Time, SystemTimeOfKnownFileTimes) {
  struct Case {
    std::uint64_t ticks;
    std::uint16_t y, mo, dow, d, h, mi, s, ms;
  };
  const Case cases[] = {
      {0, 1601, 1, 1, 1, 0, 0, 0, 0},                      // the epoch, a Monday
      {116444736000000000ull, 1970, 1, 4, 1, 0, 0, 0, 0},  // Unix epoch, Thursday
      {125962670451230000ull, 2000, 2, 2, 29, 3, 4, 5, 123},
      {0x7FFFFFFFFFFFFFFFull, 30828, 9, 4, 14, 2, 48, 5, 477},
  };
  for (const auto& c : cases) {
    platform::win32::SystemTime t;
    ASSERT_TRUE(platform::win32::FileTimeToSystemTime(c.ticks, t)) << c.ticks;
    EXPECT_EQ(t.year, c.y) << c.ticks;
    EXPECT_EQ(t.month, c.mo) << c.ticks;
    EXPECT_EQ(t.day_of_week, c.dow) << c.ticks;
    EXPECT_EQ(t.day, c.d) << c.ticks;
    EXPECT_EQ(t.hour, c.h) << c.ticks;
    EXPECT_EQ(t.minute, c.mi) << c.ticks;
    EXPECT_EQ(t.second, c.s) << c.ticks;
    EXPECT_EQ(t.milliseconds, c.ms) << c.ticks;
  }
  platform::win32::SystemTime t;
  EXPECT_FALSE(platform::win32::FileTimeToSystemTime(0x8000000000000000ull, t));
}

}  // namespace
