/*
 * Looks up files by path or wildcard and reports them with Windows-style attributes and
 * 100-nanosecond timestamps. DirectorySearch::start collects and sorts every match at once and
 * hands out the first; next then walks that stored list without touching the disk. Both routes
 * fill a FoundFile through describe.
 */
#include "platform/dir_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace platform {
namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::optional<FoundFile> describe(const std::string& path, std::string name) {
  struct stat st {};
  // stat follows symbolic links; lstat is the fallback that keeps a link with a missing target in
  // the results.
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FoundFile f;
  f.name = std::move(name);
  f.attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  // Read-only means that no one has a write bit, not that this process lacks permission.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) f.attributes |= kAttributeReadOnly;
  f.last_write_time = unix_to_file_time(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  return f;
}

// Trailing slashes are ignored, so "/a/b/" gives "b"; "/" gives an empty name.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string native_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::optional<FoundFile> stat_file(std::string_view path) {
  const std::string p = native_path(path);
  if (p.empty()) return std::nullopt;
  return describe(p, last_component(p));
}

std::optional<DirectorySearch> DirectorySearch::start(std::string_view pattern, FoundFile& first) {
  const std::string p = native_path(pattern);
  const auto slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
  const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);

  DirectorySearch search;
  if (!has_wildcard(mask)) {
    auto one = stat_file(p);
    if (!one) return std::nullopt;
    search.entries_.push_back(std::move(*one));
  } else {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    // "*.*" has to match names without a dot too, which fnmatch would refuse.
    const bool all = mask == "*.*" || mask == "*";
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (!all && ::fnmatch(mask.c_str(), name.c_str(), FNM_NOESCAPE) != 0) continue;
      // An entry that disappears between readdir and stat is skipped.
      if (auto f = describe(prefix + name, name)) search.entries_.push_back(std::move(*f));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting by name makes the results repeatable.
    std::sort(search.entries_.begin(), search.entries_.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    if (search.entries_.empty()) return std::nullopt;
  }
  first = search.entries_.front();
  // Entry 0 has already gone out through first, so next begins at 1.
  search.at_ = 1;
  return search;
}

bool DirectorySearch::next(FoundFile& out) {
  if (at_ >= entries_.size()) return false;
  out = entries_[at_++];
  return true;
}

std::uint64_t unix_to_file_time(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::int64_t ticks = seconds * 10000000 + nanoseconds / 100;
  // For times before 1970 ticks is negative; the unsigned addition wraps and so subtracts.
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(ticks);
}

CalendarTime file_time_to_local_calendar(std::uint64_t file_time) {
  const std::int64_t ticks = static_cast<std::int64_t>(file_time - kUnixEpochAsFileTime);
  std::int64_t secs = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  // Rounds down for times before 1970: ticks = -1 becomes second -1 with 9999999 ticks left over.
  if (rest < 0) rest += 10000000, --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  CalendarTime c;
  if (::localtime_r(&t, &tm) == nullptr) return c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day_of_week = tm.tm_wday;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  // One millisecond is 10000 ticks.
  c.milliseconds = static_cast<int>(rest / 10000);
  return c;
}

}  // namespace platform
