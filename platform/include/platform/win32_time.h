// Win32 file times and their conversions.
//
// A file time is a count of 100-nanosecond intervals since 1601-01-01 00:00
// (UTC for file system times, local after FileTimeToLocalFileTime). Stands in
// for kernel32's FileTimeToLocalFileTime and FileTimeToSystemTime.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform::win32 {

struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;        // 1-12
  std::uint16_t day_of_week = 0;  // 0 = Sunday
  std::uint16_t day = 0;          // 1-31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// The file time of a POSIX time stamp (times before 1601 give 0).
std::uint64_t to_file_time(const timespec& ts) noexcept;

// The same instant in the machine's local time zone (its offset at that
// instant). False, `local` unchanged, for a time out of range.
bool FileTimeToLocalFileTime(std::uint64_t file_time, std::uint64_t& local) noexcept;

// Broken-down calendar fields of a file time. False, `out` unchanged, for
// counts of 2^63 and above, as on Windows.
bool FileTimeToSystemTime(std::uint64_t file_time, SystemTime& out) noexcept;

}  // namespace platform::win32
