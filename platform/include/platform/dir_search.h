// Directory search, file attributes and file times of the runtime's platform.
//
// DirectorySearch stands in for the platform's find-first/find-next search. A
// pattern is either the path of one file or folder, which yields that one
// entry, or a folder followed by a wildcard component such as "\*.*", which
// yields every name of the folder, "." and ".." included, sorted by name.
// Backslashes and slashes are both accepted as separators. "*.*" and "*" match
// every name; other wildcards ('*', '?') match as a shell does. The folder is
// read when the search starts: later changes do not show.
//
// The attribute word holds the platform's bits that this system reads:
// 0x10 for a folder, 0x20 (archive) for anything else, and 0x01 when no write
// permission bit of the file's mode is set (read-only). Times are kept as the
// platform's file time: 100-nanosecond intervals since 1601-01-01 UTC.
//
// Every function is thread-safe; one DirectorySearch belongs to one thread at a
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;

struct FoundFile {
  std::string name;                 // the last component, UTF-8
  std::uint32_t attributes = 0;     // the attribute word above
  std::uint64_t last_write_time = 0;  // file time, UTC
  std::uint64_t size = 0;
};

// Broken-down local calendar time (the platform's system-time record).
struct CalendarTime {
  int year = 1601, month = 1, day_of_week = 1, day = 1;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class DirectorySearch {
 public:
  // Starts a search; nothing when the pattern matches nothing or the folder
  // cannot be read. `first` receives the first entry.
  static std::optional<DirectorySearch> start(std::string_view pattern, FoundFile& first);

  // The next entry; false when none is left.
  bool next(FoundFile& out);

 private:
  std::vector<FoundFile> entries_;
  std::size_t at_ = 0;
};

// The attribute word and last-write time of the file at `path` (either
// separator); nothing when it does not exist.
std::optional<FoundFile> stat_file(std::string_view path);

// A path with every backslash turned into a slash.
std::string native_path(std::string_view path);

// File time (UTC) to the same instant in the machine's local time zone,
// broken down; and a Unix time in seconds to a file time.
CalendarTime file_time_to_local_calendar(std::uint64_t file_time);
std::uint64_t unix_to_file_time(std::int64_t seconds, std::int64_t nanoseconds = 0);

}  // namespace platform
