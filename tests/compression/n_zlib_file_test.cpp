// File and system utilities of n_zlib.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "compression/n_zlib.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "test_files.h"

using compression::n_zlib;

namespace {

using platform::blob;

blob bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  blob b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// The reference for of_getfilecrc. crc32_z takes a size_t, so the blob's length is not narrowed on
// the way in.
std::uint32_t zlib_crc(const blob& b) { return static_cast<std::uint32_t>(::crc32_z(0, b.data(), b.size())); }

// Root passes the permission bits, so the cases that rely on chmod would not fail as expected and
// are left out.
bool running_as_root() { return ::geteuid() == 0; }

// A minimal valid PNG header followed by enough bytes for the sniffer.
blob png_bytes() {
  blob b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
            0,    0,   16,  0,   0,    0,    16,   8,    6, 0, 0, 0,  0x1F, 0xF3, 0xFF, 0x61};
  // The seed is fixed, so each call returns the same bytes. The MIME test relies on this when it
  // compares its blob with a new one.
  const blob tail = bytes(400, 3);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(NZlibReadFile, EmptyTenByteAndLargeFiles) {
  TempDir dir;
  n_zlib z;
  struct Case {
    const char* name;
    blob data;
  };
  // The large file is 17 bytes over 3 MiB, so reading in blocks of a round size ends with a partly
  // filled block.
  const Case cases[] = {
      {"empty", {}}, {"ten", platform::to_blob("0123456789")}, {"large", bytes(3 * 1024 * 1024 + 17, 5)}};
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    write_file(path, c.data);
    std::optional<blob> out = blob{1, 2, 3};
    ASSERT_TRUE(z.of_readfile(path, out)) << c.name;
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.data) << c.name;
    EXPECT_EQ(out->size(), c.data.size());
    EXPECT_EQ(z.of_getfilecrc(path), zlib_crc(c.data)) << c.name;
  }
  // An empty file has CRC 0, the same value that the tests below expect for a file that cannot be
  // read. The value 0 alone does not tell the two apart.
  EXPECT_EQ(z.of_getfilecrc(dir.file("empty")), 0u);
  EXPECT_EQ(z.of_getfilecrc(dir.file("ten")), 0xA684C7C6u);  // CRC-32 of "0123456789"
}

TEST(NZlibReadFile, MissingFolderAndUnreadableKeepTheBlob) {
  TempDir dir;
  n_zlib z;
  const std::string unreadable = dir.file("secret");
  write_file(unreadable, platform::to_blob("no access"));
  ::chmod(unreadable.c_str(), 0);
  // A missing file, a folder in place of a file, and a path whose parent folders do not exist.
  std::vector<std::string> paths = {dir.file("missing"), dir.path().string(), dir.file("no/such/dir")};
  if (!running_as_root()) paths.push_back(unreadable);  // root reads anything
  for (const auto& path : paths) {
    std::optional<blob> out = blob{7, 7};
    // A file that cannot be opened leaves the caller's blob as it was. A file that opens but is
    // too large sets it to null, as the next test shows.
    EXPECT_FALSE(z.of_readfile(path, out)) << path;
    ASSERT_TRUE(out.has_value()) << path;
    // The inner brackets are needed: without them the preprocessor takes the comma between the
    // sevens as one between macro arguments.
    EXPECT_EQ(*out, (blob{7, 7})) << path;
    EXPECT_EQ(z.of_getfilecrc(path), 0u) << path;
    EXPECT_EQ(z.of_internal_fa(path), 2) << path;
  }
}

TEST(NZlibReadFile, FileAboveTheLargestBlobIsAFailedRead) {
  // A sparse file one byte longer than a blob can hold: the read is never
  // attempted, the blob becomes null and the CRC is 0.
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("huge");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so two gigabytes cost hardly any disk space.
  // The cast comes before the addition, so the sum is made in off_t and does not overflow a 32-bit
  // type.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(n_zlib::max_blob_length) + 1), 0);
  ::close(fd);
  std::optional<blob> out = blob{5};
  EXPECT_FALSE(z.of_readfile(path, out));
  // Null, not the old content: here the open succeeded and the failure came after it.
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(z.of_getfilecrc(path), 0u);
  // The handle was closed: a writer may open the file again.
  EXPECT_TRUE(z.of_writefile(path, platform::to_blob("small")));
  EXPECT_EQ(read_file(path), platform::to_blob("small"));
}

TEST(NZlibReadFile, FifoWithoutWriterDoesNotHang) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until a writer comes. The call has to return without
  // one, and no writer means end of file at once: a successful read of nothing.
  std::optional<blob> out;
  EXPECT_TRUE(z.of_readfile(path, out));
  EXPECT_TRUE(out->empty());
}

TEST(NZlibReadFile, WindowsSeparatorsReachTheFile) {
  TempDir dir;
  n_zlib z;
  std::filesystem::create_directories(dir.path() / "a" / "b");
  write_file(dir.file("a/b/c.txt"), platform::to_blob("abc"));
  std::optional<blob> out;
  // The folder part keeps its slashes and the rest has backslashes, so one path mixes both kinds.
  ASSERT_TRUE(z.of_readfile(dir.path().string() + "\\a\\b\\c.txt", out));
  EXPECT_EQ(*out, platform::to_blob("abc"));
}

TEST(NZlibReadFile, FileOpenForWritingCannotBeRead) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("busy");
  write_file(path, platform::to_blob("data"));
  // The handle shares writing but not reading, so readers are refused for as long as it is open.
  const auto writer =
      z.createfile(path, n_zlib::generic_write, n_zlib::file_share_write, 0, n_zlib::open_existing, 0, 0);
  ASSERT_NE(writer, n_zlib::invalid_handle_value);
  std::optional<blob> out = blob{1};
  EXPECT_FALSE(z.of_readfile(path, out));
  // A sharing conflict counts as a failed open, so the old blob stays.
  EXPECT_EQ(*out, blob{1});
  EXPECT_EQ(z.of_getfilecrc(path), 0u);
  EXPECT_EQ(z.of_internal_fa(path), 2);
  EXPECT_FALSE(z.of_writefile(path, platform::to_blob("other")));  // a second writer neither
  // Closing the handle ends the refusal. The same read then succeeds, which shows that the handle
  // was the cause and not the file.
  EXPECT_TRUE(z.closehandle(writer));
  ASSERT_TRUE(z.of_readfile(path, out));
  EXPECT_EQ(*out, platform::to_blob("data"));
}

TEST(NZlibReadFile, ReadersShareButKeepWritersOut) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("shared");
  write_file(path, platform::to_blob("shared text"));
  // This handle shares reading, so a second reader gets in while a writer does not.
  const auto reader = z.createfile(path, n_zlib::generic_read, n_zlib::file_share_read, 0, n_zlib::open_existing, 0, 0);
  ASSERT_NE(reader, n_zlib::invalid_handle_value);
  std::optional<blob> out;
  EXPECT_TRUE(z.of_readfile(path, out));
  EXPECT_EQ(*out, platform::to_blob("shared text"));
  // The sharing check has to come before the file is emptied. An open that truncated first would
  // lose the text even though the write is refused.
  EXPECT_FALSE(z.of_writefile(path, platform::to_blob("overwritten")));
  EXPECT_TRUE(z.closehandle(reader));
  // The refused writer did not empty the file.
  EXPECT_EQ(read_file(path), platform::to_blob("shared text"));
  EXPECT_TRUE(z.of_writefile(path, platform::to_blob("overwritten")));
  EXPECT_EQ(read_file(path), platform::to_blob("overwritten"));
}

TEST(NZlibReadFile, FileThatChangesWhileReadGivesOnlyRealBytes) {
  // Another program (not taking locks) rewrites the file over and over with
  // different lengths; every read is a prefix of one of the versions, never
  // padded and never longer than the file was.
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("changing");
  // All versions of the file consist of this one letter, so a zero or other filler byte in a
  // result stands out at once.
  const blob big(4 * 1024 * 1024, 'A');
  write_file(path, big);
  // Atomic because the test thread sets it while the writer thread reads it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int round = 0;
    while (!stop) {
      // Opened without O_TRUNC, so each write starts at the front and goes over what is there.
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) continue;
      // Even rounds write the full 4 MiB and odd rounds cut the file to 1000 bytes. A length asked
      // for before the read can therefore be too large by the time the bytes arrive.
      if (round++ % 2) {
        (void)!::ftruncate(fd, 1000);
      } else {
        (void)!::write(fd, big.data(), big.size());
      }
      ::close(fd);
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::optional<blob> out;
    ASSERT_TRUE(z.of_readfile(path, out));
    // The file is at no time longer than this, so a longer result would hold bytes that were not
    // in it.
    ASSERT_LE(out->size(), big.size());
    ASSERT_TRUE(std::all_of(out->begin(), out->end(), [](std::uint8_t c) { return c == 'A'; }))
        << "read " << out->size() << " bytes with filler in it";
  }
  // Must come before the join, as the writer's loop ends only on this flag.
  stop = true;
  writer.join();
}

TEST(NZlibWriteFile, CreatesEmptiesAndFails) {
  TempDir dir;
  n_zlib z;
  const std::string path = dir.file("out.bin");
  const blob data = bytes(100000, 9);
  ASSERT_TRUE(z.of_writefile(path, data));
  EXPECT_EQ(read_file(path), data);
  // Shorter content over longer: a write that did not empty the file first would leave the rest of
  // the 100000 bytes behind it.
  ASSERT_TRUE(z.of_writefile(path, platform::to_blob("short")));
  EXPECT_EQ(read_file(path), platform::to_blob("short"));
  // An empty blob is a valid write: it empties a file that exists and creates one that does not.
  ASSERT_TRUE(z.of_writefile(path, blob{}));
  EXPECT_TRUE(read_file(path).empty());
  ASSERT_TRUE(z.of_writefile(dir.file("new_empty"), blob{}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("new_empty")));

  // Missing folders are not created for the caller.
  EXPECT_FALSE(z.of_writefile(dir.file("missing/folder/x"), data));
  EXPECT_FALSE(z.of_writefile(dir.path().string(), data));  // a folder
  if (!running_as_root()) {
    const std::string locked = dir.file("readonly");
    write_file(locked, platform::to_blob("keep"));
    ::chmod(locked.c_str(), 0444);
    EXPECT_FALSE(z.of_writefile(locked, data));
    // The refused write must leave the content alone.
    EXPECT_EQ(read_file(locked), platform::to_blob("keep"));
  }
}

struct ReplaceCase {
  const char* name;
  const char* text;
  const char* find;
  const char* with;
  const char* expected;
};

class NZlibReplaceAll : public ::testing::TestWithParam<ReplaceCase> {};

// Replaced text is not searched again. In longer_replacement each of the three letters becomes two
// and the work ends there, at six.
TEST_P(NZlibReplaceAll, ReplacesEveryOccurrenceOnce) {
  n_zlib z;
  const auto& c = GetParam();
  EXPECT_EQ(z.of_replaceall(c.text, c.find, c.with), c.expected);
}

// In no_rescan the matches are at positions 0 and 2, which gives "xx"; a second pass would shrink
// it to "x". An empty search text leaves the text as it is, although it could be said to match at
// each position.
INSTANTIATE_TEST_SUITE_P(
    Table, NZlibReplaceAll,
    ::testing::Values(ReplaceCase{"backslashes_to_slashes", "dir\\sub\\file.txt", "\\", "/", "dir/sub/file.txt"},
                      ReplaceCase{"slashes_to_backslashes", "dir/sub/file.txt", "/", "\\", "dir\\sub\\file.txt"},
                      ReplaceCase{"longer_replacement", "aaa", "a", "aa", "aaaaaa"},
                      ReplaceCase{"letter_case_kept", "ABC abc", "a", "x", "ABC xbc"},
                      ReplaceCase{"no_match", "no match", "z", "y", "no match"},
                      ReplaceCase{"empty_text", "", "a", "b", ""}, ReplaceCase{"empty_find", "abc", "", "x", "abc"},
                      ReplaceCase{"empty_with", "a-b-c", "-", "", "abc"},
                      ReplaceCase{"no_rescan", "xxxx", "xx", "x", "xx"},
                      ReplaceCase{"chinese_path", "目录\\子目录\\文件", "\\", "/", "目录/子目录/文件"},
                      ReplaceCase{"chinese_find", "检索成功检索", "检索", "ok", "ok成功ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bits are counted from 1, the lowest. 5 is binary 101, so bits 1 and 3 are set and bit 2 is not;
// bit 32 is the highest and stands for 2147483648.
struct BitCase {
  std::optional<std::uint32_t> number;
  std::uint16_t bit;
  bool expected;
};

class NZlibCheckBit : public ::testing::TestWithParam<BitCase> {};

TEST_P(NZlibCheckBit, TestsOneBit) {
  n_zlib z;
  const auto& c = GetParam();
  EXPECT_EQ(z.of_checkbit(c.number, c.bit), c.expected);
}

// Bits 0, 33 and 65535 lie outside 1 to 32 and give false even when all bits are set. They need a
// check before the shift, as C++ does not define a shift by the type's width or more. A null
// number gives false too.
INSTANTIATE_TEST_SUITE_P(Table, NZlibCheckBit,
                         ::testing::Values(BitCase{5, 1, true}, BitCase{5, 2, false}, BitCase{5, 3, true},
                                           BitCase{2147483648u, 32, true}, BitCase{4294967295u, 32, true},
                                           BitCase{1, 32, false}, BitCase{std::nullopt, 1, false},
                                           BitCase{0x10, 5, true}, BitCase{0x20, 6, true}, BitCase{0x20, 5, false},
                                           BitCase{4294967295u, 0, false}, BitCase{4294967295u, 33, false},
                                           BitCase{4294967295u, 65535, false}, BitCase{0, 1, false}),
                         [](const auto& info) {
                           // Builds names such as n5_bit1 or null_bit1. Number and bit together
                           // must be unique, so a repeated pair in the table would clash.
                           const BitCase& c = info.param;
                           return (c.number ? "n" + std::to_string(*c.number) : std::string("null")) + "_bit" +
                                  std::to_string(c.bit);
                         });

TEST(NZlibFileDescription, TypeNamesByExtensionForMissingFiles) {
  TempDir dir;
  n_zlib z;
  // The description comes from the extension, so the file need not exist. The real file below must
  // give the same text.
  const std::string png = z.of_getfiledescription(dir.file("does-not-exist.png"));
  EXPECT_THAT(png, ::testing::HasSubstr("PNG"));
  write_file(dir.file("real.png"), png_bytes());
  EXPECT_EQ(z.of_getfiledescription(dir.file("real.png")), png);
  // Neither the Windows path nor the capital letters of the extension change the result.
  EXPECT_EQ(z.of_getfiledescription("C:\\folder\\missing.PNG"), png);
  const std::string txt = z.of_getfiledescription("missing.txt");
  EXPECT_FALSE(txt.empty());
  EXPECT_NE(txt, png);
  EXPECT_FALSE(z.of_getfiledescription("报告.pdf").empty());
  // An extension without a known type gives its name in capitals plus "File"; a name without an
  // extension gives just "File".
  EXPECT_EQ(z.of_getfiledescription("archive.unknownext"), "UNKNOWNEXT File");
  EXPECT_EQ(z.of_getfiledescription("qwzx"), "File");
  EXPECT_LE(platform::len(z.of_getfiledescription("x.docx")), 79u);
}

TEST(NZlibLastError, GivesTheSystemTextOfTheLastFailure) {
  TempDir dir;
  n_zlib z;
  std::optional<blob> out;
  ASSERT_FALSE(z.of_readfile(dir.file("missing"), out));
  // Checked straight after the failed read, since a later call may set another code. The codes are
  // the system's errno values.
  EXPECT_EQ(z.getlasterror(), static_cast<std::uint32_t>(ENOENT));
  const std::string text = z.of_getlasterror();
  EXPECT_EQ(text, *platform::win32::system_message(ENOENT));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  platform::win32::SetLastError(0x7FFFFFF0u);  // a code without a text
  // A code without a text gives 200 spaces, not an empty string, so a caller cannot test for
  // emptiness to find this case.
  EXPECT_EQ(z.of_getlasterror(), platform::space(200));

  std::string buffer = "unchanged";
  // Three characters are too few for the message. The result is 0 and the buffer keeps its old
  // text instead of a cut one.
  EXPECT_EQ(z.formatmessage(n_zlib::format_message_from_system, 0, ENOENT, 0, buffer, 3, 0), 0u);
  EXPECT_EQ(buffer, "unchanged");  // does not fit
}

TEST(NZlibMime, SniffsTextImageAndOctetStream) {
  n_zlib z;
  blob text = platform::to_blob("Dear user,\nthe report is ready.\n检索成功\n");
  blob html = platform::to_blob("<!DOCTYPE html>\n<html><head><title>t</title></head><body>x</body></html>\n");
  blob png = png_bytes();
  blob binary = bytes(512, 11);
  EXPECT_EQ(z.of_findmimefromdata("note.txt", text), "text/plain");
  EXPECT_EQ(z.of_findmimefromdata("page.html", html), "text/html");
  EXPECT_EQ(z.of_findmimefromdata("picture.png", png), "image/png");
  EXPECT_EQ(z.of_findmimefromdata("data.bin", binary), "application/octet-stream");
  // The data decides: a picture named .txt is still a picture.
  EXPECT_EQ(z.of_findmimefromdata("picture.txt", png), "image/png");
  // The blobs are not const, so the compiler would not stop a call from changing them. This
  // compares with newly built bytes instead.
  EXPECT_EQ(png, png_bytes());  // not changed
}

TEST(NZlibInternalFa, TextIsOneOtherDataZero) {
  TempDir dir;
  n_zlib z;
  struct Case {
    const char* name;
    blob data;
    std::int16_t expected;
  };
  // Pure ASCII of more than 5000 bytes, so the text verdict is also tested on a file far longer
  // than the other texts here.
  std::string long_text;
  while (long_text.size() < 5000) long_text += "2026-12-31 08:00:00 admin retrieve d_syslog\n";
  // HTML counts as text although its MIME type is not text/plain, and an empty file counts as text
  // as well. The random files give 0 at 100 bytes just as at 4096.
  const Case cases[] = {
      {"short.txt", platform::to_blob("hello"), 1},
      {"long.log", platform::to_blob(long_text), 1},
      {"page.html", platform::to_blob("<html><body><p>hello</p></body></html>\n"), 1},
      {"empty.txt", {}, 1},
      {"image.png", png_bytes(), 0},
      {"random.bin", bytes(4096, 12), 0},
      {"short.bin", bytes(100, 13), 0},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.data);
    EXPECT_EQ(z.of_internal_fa(dir.file(c.name)), c.expected) << c.name;
  }
  // 2 marks a file that could not be read, so a result must be compared with 1 and not merely
  // tested for being nonzero.
  EXPECT_EQ(z.of_internal_fa(dir.file("missing.txt")), 2);
}

}  // namespace
