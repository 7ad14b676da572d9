/*
 * Converts Unix times to counts of 100-nanosecond ticks since 1601, and such counts to local time
 * or calendar parts. The two FileTime functions accept only counts below 2^63, because they go on
 * in signed arithmetic, and write their result only on success.
 */
#include "platform/win32_time.h"

#include "platform/win32_error.h"

#include <cerrno>

namespace platform::win32 {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
constexpr std::int64_t kSecondsPerDay = 86400;

// Proleptic Gregorian date of a day count from 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years that begin in March the leap day comes last and does not
  // shift the other months.
  z += 719468;
  // An era is 400 years or 146097 days; the subtraction makes the division round down for negative
  // counts too.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day count 0 gives doy 306, mp 10, day 1 and month 1; the last
  // line then turns year 1969 into 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::uint64_t to_file_time(const timespec& ts) noexcept {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kEpochDifference;
  // Times before 1601 have no tick count and become 0.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kTicksPerSecond + static_cast<std::uint64_t>(ts.tv_nsec / 100);
}

bool FileTimeToLocalFileTime(std::uint64_t file_time, std::uint64_t& local) noexcept {
  if (file_time >= 0x8000000000000000ull) {
    SetLastError(EINVAL);
    return false;
  }
  // The zone offset is looked up for this very moment, so daylight saving follows the date
  // converted, not today's. At UTC+8 the result is 28800 seconds' worth of ticks later.
  const auto t = static_cast<time_t>(static_cast<std::int64_t>(file_time / kTicksPerSecond) - kEpochDifference);
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) {
    SetLastError(EOVERFLOW);
    return false;
  }
  const std::int64_t shifted =
      static_cast<std::int64_t>(file_time) + static_cast<std::int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
  if (shifted < 0 || static_cast<std::uint64_t>(shifted) >= 0x8000000000000000ull) {
    SetLastError(EOVERFLOW);
    return false;
  }
  local = static_cast<std::uint64_t>(shifted);
  return true;
}

bool FileTimeToSystemTime(std::uint64_t file_time, SystemTime& out) noexcept {
  if (file_time >= 0x8000000000000000ull) {
    SetLastError(EINVAL);
    return false;
  }
  const auto ticks = static_cast<std::int64_t>(file_time);
  const std::int64_t seconds = ticks / kTicksPerSecond;
  const std::int64_t days = seconds / kSecondsPerDay;  // since 1601-01-01, a Monday
  const std::int64_t rest = seconds % kSecondsPerDay;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days - kEpochDifference / kSecondsPerDay, y, m, d);
  out.year = static_cast<std::uint16_t>(y);
  out.month = static_cast<std::uint16_t>(m);
  out.day = static_cast<std::uint16_t>(d);
  // Sunday is 0: day 0, a Monday, gives 1, and day 6 gives 7 % 7 = 0.
  out.day_of_week = static_cast<std::uint16_t>((days + 1) % 7);
  out.hour = static_cast<std::uint16_t>(rest / 3600);
  out.minute = static_cast<std::uint16_t>(rest / 60 % 60);
  out.second = static_cast<std::uint16_t>(rest % 60);
  out.milliseconds = static_cast<std::uint16_t>(ticks % kTicksPerSecond / 10000);
  return true;
}

}  // namespace platform::win32
