// The platform stand-ins the zip functions stand on: directory search,
// attributes, file times and numbered stream files.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/dir_search.h"
#include "platform/file_stream.h"
#include "zip_test_util.h"

namespace {

using namespace ziptest;

// The files are created out of order, while the expected list is sorted and begins with the two
// dot entries.
TEST(DirectorySearch, WalksAFolderGivenWithBackslashes) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  write_file(dir.path() / "b.txt", "b");
  write_file(dir.path() / "a.bin", "a");
  write_file(dir.path() / "noext", "n");
  platform::FoundFile f;
  // The pattern mixes the "/" of the temporary path with a backslash, and "*.*" has to match
  // "noext", which has no dot.
  const std::string pattern = dir.path().string() + "\\*.*";
  auto search = platform::DirectorySearch::start(pattern, f);
  ASSERT_TRUE(search);
  std::vector<std::string> names;
  std::map<std::string, std::uint32_t> attrs;
  // start() has already filled f with the first match, so the body must run before next(). A plain
  // while loop on next() would lose ".".
  do {
    names.push_back(f.name);
    attrs[f.name] = f.attributes;
  } while (search->next(f));
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.bin", "b.txt", "noext", "sub"}));
  EXPECT_EQ(attrs["sub"], platform::kAttributeDirectory);
  EXPECT_EQ(attrs["a.bin"], platform::kAttributeArchive);
  // Asking again after the end still answers false.
  EXPECT_FALSE(search->next(f));

  // A missing folder and a pattern without a match both give an empty result from start(), so
  // callers test that before using f.
  EXPECT_FALSE(platform::DirectorySearch::start(dir.path().string() + "\\missing\\*.*", f));
  ASSERT_TRUE(platform::DirectorySearch::start(dir.path().string() + "\\*.txt", f));
  EXPECT_EQ(f.name, "b.txt");
  // A pattern without wildcards looks up a single file, which also yields its size.
  ASSERT_TRUE(platform::DirectorySearch::start(dir.path().string() + "\\b.txt", f));
  EXPECT_EQ(f.name, "b.txt");
  EXPECT_EQ(f.size, 1u);
  EXPECT_FALSE(platform::DirectorySearch::start(dir.path().string() + "\\none.txt", f));
}

TEST(DirectorySearch, ReadOnlyAndLastWriteTime) {
  TempDir dir;
  write_file(dir.path() / "ro", "r");
  // Without write permission the file must report the read-only attribute in addition to the
  // archive one.
  fs::permissions(dir.path() / "ro", fs::perms::owner_read);
  set_local_mtime(dir.path() / "ro", 2012, 12, 31, 23, 59, 58);
  const auto f = platform::stat_file((dir.path() / "ro").string());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->attributes, platform::kAttributeArchive | platform::kAttributeReadOnly);
  // The time was set in local time, so converting back to a local calendar gives the same six
  // fields in whatever time zone the test runs.
  const auto c = platform::file_time_to_local_calendar(f->last_write_time);
  EXPECT_EQ(std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}),
            std::vector<int>({2012, 12, 31, 23, 59, 58}));
  EXPECT_EQ(c.day_of_week, 1);  // a Monday
}

TEST(FileStream, WriteReadLengthAndLocks) {
  TempDir dir;
  const std::string path = dir.path().string() + "\\f.bin";  // backslash accepted
  const blob data = sample(600000, 9, false);
  const int w = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockReadWrite, platform::FileWriteMode::Replace);
  // Open files are known by positive numbers, and -1 means the open failed.
  ASSERT_GT(w, 0);
  // Locked against everyone else while open.
  EXPECT_EQ(platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read,
                               platform::FileLock::Shared),
            -1);
  EXPECT_EQ(platform::FileWrite(w, data), static_cast<long>(data.size()));
  EXPECT_EQ(platform::FileClose(w), 1);
  // The number is no longer valid after the first close, so a second close reports -1.
  EXPECT_EQ(platform::FileClose(w), -1);
  // Takes a path and not a number, so it works on a closed file.
  EXPECT_EQ(platform::FileLength(path), static_cast<long long>(data.size()));

  const int r = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read,
                                   platform::FileLock::Shared);
  const int r2 = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read,
                                    platform::FileLock::Shared);
  ASSERT_GT(r, 0);
  ASSERT_GT(r2, 0);  // shared readers
  blob all, chunk;
  long n;
  // FileRead replaces the contents of chunk on each call, which is why appending the whole chunk
  // rebuilds the file.
  while ((n = platform::FileRead(r, chunk)) > 0) {
    EXPECT_LE(static_cast<std::size_t>(n), platform::kFileReadChunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  // An error would end the loop as well, so the last value is checked to be the end marker.
  EXPECT_EQ(n, platform::kFileReadEnd);
  EXPECT_EQ(all, data);
  platform::FileClose(r);
  platform::FileClose(r2);

  // Replace empties; append adds.
  const int a = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockWrite, platform::FileWriteMode::Replace);
  // Two bytes take the place of the 600000 written before. Nothing of the old content may remain
  // behind them.
  platform::FileWrite(a, bytes("xy"));
  platform::FileClose(a);
  const int b = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockWrite, platform::FileWriteMode::Append);
  platform::FileWrite(b, bytes("z"));
  platform::FileClose(b);
  // Read under the name "f.bin", which also shows that the backslash in path was taken as a
  // separator and not as part of the name.
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes("xyz"));

  EXPECT_EQ(platform::FileOpen(dir.path().string(), platform::FileMode::StreamMode,
                               platform::FileAccess::Read, platform::FileLock::Shared),
            -1);  // a folder
  EXPECT_EQ(platform::FileOpen(dir.path().string() + "/missing"), -1);
  EXPECT_EQ(platform::FileLength(dir.path().string() + "/missing"), -1);
  // This number was not handed out by FileOpen, so the read fails.
  EXPECT_EQ(platform::FileRead(12345, chunk), -1);
}

}  // namespace
