// The Windows bindings of n_zlib on this platform: directory searches, file
// times and handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "compression/n_zlib.h"
#include "test_files.h"

using compression::n_zlib;

namespace {

using platform::blob;

// Collects the names matching a pattern in the order the search yields them, and the full records
// too when the caller passes a vector. A search that finds nothing returns an empty list and has
// no handle to close.
std::vector<std::string> walk(n_zlib& z, std::string pattern, std::vector<n_zlib::win32_find_data>* records = nullptr) {
  std::vector<std::string> names;
  n_zlib::win32_find_data d;
  const auto h = z.findfirstfile(pattern, d);
  if (h == n_zlib::invalid_handle_value) return names;
  // findfirstfile has already filled d with the first match, so the body must run before
  // findnextfile overwrites it.
  do {
    names.push_back(d.cfilename);
    if (records) records->push_back(d);
  } while (z.findnextfile(static_cast<std::uint32_t>(h), d));
  EXPECT_TRUE(z.findclose(static_cast<std::uint32_t>(h)));
  return names;
}

TEST(Win32Find, WalksAFolderLikeWindows) {
  TempDir dir;
  n_zlib z;
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir.file("b.txt"), platform::to_blob("bb"));
  write_file(dir.file("a.dat"), blob(70000, 1));
  write_file(dir.file(".hidden"), blob{});
  write_file(dir.file("noext"), blob{});
  write_file(dir.file("日志.log"), blob{});
  std::vector<n_zlib::win32_find_data> records;
  // Asks for the records as well, because the loop below checks the attributes of each entry. The
  // pattern *.* must also match names without a dot, such as noext and sub.
  const auto names = walk(z, dir.path().string() + "\\*.*", &records);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "a.dat", "b.txt", "noext", "sub", "日志.log"}));
  for (const auto& r : records) {
    const bool folder = r.cfilename == "." || r.cfilename == ".." || r.cfilename == "sub";
    // of_checkbit counts bits from 1, so bit 5 is the directory attribute 0x10, bit 2 is hidden
    // 0x02 and bit 6 is archive 0x20.
    EXPECT_EQ(z.of_checkbit(r.dwfileattributes, 5), folder) << r.cfilename;
    EXPECT_EQ(z.of_checkbit(r.dwfileattributes, 2), r.cfilename == ".hidden") << r.cfilename;
    if (r.cfilename == "a.dat") {
      EXPECT_EQ(r.nfilesizelow, 70000u);
      EXPECT_EQ(r.nfilesizehigh, 0u);
      EXPECT_TRUE(z.of_checkbit(r.dwfileattributes, 6));  // archive
    }
  }
  // Matching ignores case, and a forward slash works as the separator just like the backslash
  // above.
  EXPECT_EQ(walk(z, dir.path().string() + "/*.TXT"), (std::vector<std::string>{"b.txt"}));
  // One character, a dot, then anything ending in t: a.dat and b.txt fit, while noext has no dot.
  EXPECT_EQ(walk(z, dir.path().string() + "/?.*t"), (std::vector<std::string>{"a.dat", "b.txt"}));
  // Each ? stands for one character, not one byte: the two characters before .log take six bytes
  // in UTF-8.
  EXPECT_EQ(walk(z, dir.path().string() + "/??.LOG"), (std::vector<std::string>{"日志.log"}));
  EXPECT_EQ(walk(z, dir.path().string() + "/*志.*"), (std::vector<std::string>{"日志.log"}));
  EXPECT_EQ(walk(z, dir.path().string() + "\\b.txt"), (std::vector<std::string>{"b.txt"}));
  EXPECT_TRUE(walk(z, dir.path().string() + "\\missing.txt").empty());
  // A missing folder ends like a missing file, with an invalid handle and so an empty list.
  EXPECT_TRUE(walk(z, dir.path().string() + "\\nofolder\\*.*").empty());
  EXPECT_TRUE(walk(z, dir.path().string() + "/*.zip").empty());
}

TEST(Win32Find, ReadOnlyAttributeAndBadHandles) {
  TempDir dir;
  n_zlib z;
  write_file(dir.file("ro"), platform::to_blob("x"));
  ::chmod(dir.file("ro").c_str(), 0444);
  std::string name = dir.file("ro");
  n_zlib::win32_find_data d;
  const auto h = z.findfirstfile(name, d);
  ASSERT_NE(h, n_zlib::invalid_handle_value);
  // Mode 0444 leaves no write permission, which shows up as attribute bit 1, read-only.
  EXPECT_TRUE(z.of_checkbit(d.dwfileattributes, 1));
  // A name without wildcards matches one file, so there is no next entry. The search handle stays
  // open after that and still has to be closed.
  EXPECT_FALSE(z.findnextfile(static_cast<std::uint32_t>(h), d));
  EXPECT_TRUE(z.findclose(static_cast<std::uint32_t>(h)));
  // The first findclose released the handle, so a second one must fail just as the made-up handles
  // below do.
  EXPECT_FALSE(z.findclose(static_cast<std::uint32_t>(h)));
  EXPECT_FALSE(z.closehandle(12345));
  EXPECT_FALSE(z.findnextfile(12345, d));
}

TEST(Win32Time, LastWriteTimeBecomesLocalCalendarFields) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("stamped");
  write_file(path, platform::to_blob("x"));
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 1 means February, whereas wmonth below counts
  // from 1 and gives 2.
  when.tm_year = 2024 - 1900, when.tm_mon = 1, when.tm_mday = 29;  // a leap day
  // With tm_isdst at -1, mktime works out itself whether daylight saving applies on that date.
  when.tm_hour = 13, when.tm_min = 45, when.tm_sec = 30, when.tm_isdst = -1;
  const time_t t = std::mktime(&when);  // local time
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  std::string name = path;
  n_zlib::win32_find_data d;
  const auto h = z.findfirstfile(name, d);
  ASSERT_NE(h, n_zlib::invalid_handle_value);
  z.findclose(static_cast<std::uint32_t>(h));
  n_zlib::filetime local;
  // The find record holds the time in UTC. Converting to local time first brings back 13:45:30 in
  // whichever zone the test runs, because mktime used the same zone.
  ASSERT_TRUE(z.filetimetolocalfiletime(d.ftlastwritetime, local));
  n_zlib::systemtime st;
  ASSERT_TRUE(z.filetimetosystemtime(local, st));
  EXPECT_EQ(st.wyear, 2024);
  EXPECT_EQ(st.wmonth, 2);
  EXPECT_EQ(st.wday, 29);
  EXPECT_EQ(st.whour, 13);
  EXPECT_EQ(st.wminute, 45);
  EXPECT_EQ(st.wsecond, 30);
  // Days of the week count from Sunday as 0.
  EXPECT_EQ(st.wdayofweek, 4);  // a Thursday
}

TEST(Win32Handles, ReadRefusesMoreThanTheBufferHolds) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("f");
  write_file(path, platform::to_blob("0123456789"));
  const auto h = z.createfile(path, n_zlib::generic_read, n_zlib::file_share_read, 0, n_zlib::open_existing, 0, 0);
  ASSERT_NE(h, n_zlib::invalid_handle_value);
  blob small(4);
  std::uint32_t read = 0;
  // Ten bytes do not fit the four-byte buffer, so the call is refused. The file position stays at
  // the start, as the next read returns 0123.
  EXPECT_FALSE(z.readfile(h, small, 10, read, 0));
  EXPECT_TRUE(z.readfile(h, small, 4, read, 0));
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(small, platform::to_blob("0123"));
  // The buffer is larger than what is left: after 4 of 10 bytes, 6 remain. A short read still
  // succeeds and reports its real count.
  blob rest(20, 0xEE);
  EXPECT_TRUE(z.readfile(h, rest, 20, read, 0));
  EXPECT_EQ(read, 6u);
  EXPECT_TRUE(z.closehandle(h));
  EXPECT_FALSE(z.closehandle(h));
  // 99 is not a valid way to open a file, so the call fails even though the file exists.
  EXPECT_EQ(z.createfile(path, n_zlib::generic_read, n_zlib::file_share_read, 0, 99, 0, 0),
            n_zlib::invalid_handle_value);
}

}  // namespace
