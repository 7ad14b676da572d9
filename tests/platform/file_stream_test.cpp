// The runtime's numbered stream files that the zip functions stand on.
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text.h"
#include "support/test_support.h"

namespace {

using platform::blob;
using quilltest::read_file;
using quilltest::TempDir;

blob bytes(const char* s) { return platform::to_blob(s); }

blob random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  blob b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(FileStream, WriteReadLengthAndLocks) {
  TempDir dir;
  const std::string path = dir.path().string() + "\\f.bin";  // backslash accepted
  const blob data = random_bytes(600000, 9);
  const int w = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockReadWrite, platform::FileWriteMode::Replace);
  ASSERT_GT(w, 0);
  // Locked against everyone else while open.
  EXPECT_EQ(
      platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read, platform::FileLock::Shared),
      -1);
  EXPECT_EQ(platform::FileWrite(w, data), static_cast<long>(data.size()));
  EXPECT_EQ(platform::FileClose(w), 1);
  EXPECT_EQ(platform::FileClose(w), -1);
  EXPECT_EQ(platform::FileLength(path), static_cast<long long>(data.size()));

  const int r =
      platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read, platform::FileLock::Shared);
  const int r2 =
      platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Read, platform::FileLock::Shared);
  ASSERT_GT(r, 0);
  ASSERT_GT(r2, 0);  // shared readers
  blob all, chunk;
  long n;
  while ((n = platform::FileRead(r, chunk)) > 0) {
    EXPECT_LE(static_cast<std::size_t>(n), platform::kFileReadChunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(n, platform::kFileReadEnd);
  EXPECT_EQ(all, data);
  platform::FileClose(r);
  platform::FileClose(r2);

  // Replace empties; append adds.
  const int a = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockWrite, platform::FileWriteMode::Replace);
  platform::FileWrite(a, bytes("xy"));
  platform::FileClose(a);
  const int b = platform::FileOpen(path, platform::FileMode::StreamMode, platform::FileAccess::Write,
                                   platform::FileLock::LockWrite, platform::FileWriteMode::Append);
  platform::FileWrite(b, bytes("z"));
  platform::FileClose(b);
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes("xyz"));

  EXPECT_EQ(platform::FileOpen(dir.path().string(), platform::FileMode::StreamMode, platform::FileAccess::Read,
                               platform::FileLock::Shared),
            -1);  // a folder
  EXPECT_EQ(platform::FileOpen(dir.path().string() + "/missing"), -1);
  EXPECT_EQ(platform::FileLength(dir.path().string() + "/missing"), -1);
  EXPECT_EQ(platform::FileRead(12345, chunk), -1);
}

}  // namespace
