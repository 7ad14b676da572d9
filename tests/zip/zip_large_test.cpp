// Entries and archives past 4 GiB, on sparse files: a hole reads as zeros and
// costs no disk. Whole round trips of such archives through every tool take
// minutes and belong to a benchmark-style run. These tests cover what is
// cheap: reading a stored 4.5 GiB entry, listing it, the writing side's
// choice of Zip64 headers and its refusal of writes that the headers could
// not describe, each checked with unzip, 7-Zip and Python's zipfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;

constexpr std::uint64_t kHuge = 0x120000000ull;  // 4.5 GiB

// The CRC-32 of n zero bytes, by doubling.
std::uint32_t crc_of_zeros(std::uint64_t n) {
  if (n == 0) return 0;
  const std::uint32_t half = crc_of_zeros(n / 2);
  uLong crc = crc32_combine(half, half, static_cast<z_off_t>(n / 2));
  if (n % 2 != 0) {
    const unsigned char zero = 0;
    crc = crc32_combine(crc, crc32(0, &zero, 1), 1);
  }
  return static_cast<std::uint32_t>(crc);
}

void put_le(std::vector<unsigned char>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A sparse archive as `zip -fz` would write it: a stored entry "huge.bin" of
// kHuge zero bytes (a hole) with its sizes in Zip64 fields, then "after.txt",
// whose local header lies past 4 GiB, and the Zip64 end records.
void write_sparse_zip64(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string huge = "huge.bin", after = "after.txt";
  const blob after_data = bytes("behind the hole");
  const std::uint32_t dos = 0x42220000u | (12u << 11) | (34u << 5) | 28u;
  const std::uint32_t huge_crc = crc_of_zeros(kHuge);
  auto local = [&](const std::string& name, std::uint32_t crc, bool zip64, std::uint64_t size) {
    std::vector<unsigned char> h;
    put_le(h, 0x04034b50u, 4);
    put_le(h, zip64 ? 45 : 20, 2);
    put_le(h, 0, 2);
    put_le(h, 0, 2);  // stored
    put_le(h, dos, 4);
    put_le(h, crc, 4);
    put_le(h, zip64 ? 0xFFFFFFFFu : size, 4);
    put_le(h, zip64 ? 0xFFFFFFFFu : size, 4);
    put_le(h, name.size(), 2);
    put_le(h, zip64 ? 20 : 0, 2);
    h.insert(h.end(), name.begin(), name.end());
    if (zip64) {
      put_le(h, 1, 2);
      put_le(h, 16, 2);
      put_le(h, size, 8);
      put_le(h, size, 8);
    }
    return h;
  };
  std::vector<unsigned char> h = local(huge, huge_crc, true, kHuge);
  std::fwrite(h.data(), 1, h.size(), f);
  const std::uint64_t after_offset = h.size() + kHuge;
  ASSERT_EQ(fseeko(f, static_cast<off_t>(after_offset), SEEK_SET), 0);
  h = local(after, crc_of(after_data), false, after_data.size());
  h.insert(h.end(), after_data.begin(), after_data.end());
  std::fwrite(h.data(), 1, h.size(), f);
  const std::uint64_t central_offset = after_offset + h.size();

  std::vector<unsigned char> c;
  auto central = [&](const std::string& name, std::uint32_t crc, std::uint64_t size, std::uint64_t offset) {
    const bool big = size >= 0xFFFFFFFFu, far = offset >= 0xFFFFFFFFu;
    const int extra = (big ? 16 : 0) + (far ? 8 : 0);
    put_le(c, 0x02014b50u, 4);
    put_le(c, 45, 2);
    put_le(c, 45, 2);
    put_le(c, 0, 2);
    put_le(c, 0, 2);
    put_le(c, dos, 4);
    put_le(c, crc, 4);
    put_le(c, big ? 0xFFFFFFFFu : size, 4);
    put_le(c, big ? 0xFFFFFFFFu : size, 4);
    put_le(c, name.size(), 2);
    put_le(c, extra == 0 ? 0 : extra + 4, 2);
    put_le(c, 0, 2);
    put_le(c, 0, 2);
    put_le(c, 0, 2);
    put_le(c, 0x20, 4);
    put_le(c, far ? 0xFFFFFFFFu : offset, 4);
    c.insert(c.end(), name.begin(), name.end());
    if (extra != 0) {
      put_le(c, 1, 2);
      put_le(c, extra, 2);
      if (big) {
        put_le(c, size, 8);
        put_le(c, size, 8);
      }
      if (far) put_le(c, offset, 8);
    }
  };
  central(huge, huge_crc, kHuge, 0);
  central(after, crc_of(after_data), after_data.size(), after_offset);
  const std::uint64_t central_size = c.size();
  const std::uint64_t record = central_offset + central_size;
  put_le(c, 0x06064b50u, 4);
  put_le(c, 44, 8);
  put_le(c, 45, 2);
  put_le(c, 45, 2);
  put_le(c, 0, 4);
  put_le(c, 0, 4);
  put_le(c, 2, 8);
  put_le(c, 2, 8);
  put_le(c, central_size, 8);
  put_le(c, central_offset, 8);
  put_le(c, 0x07064b50u, 4);
  put_le(c, 0, 4);
  put_le(c, record, 8);
  put_le(c, 1, 4);
  put_le(c, 0x06054b50u, 4);
  put_le(c, 0, 2);
  put_le(c, 0, 2);
  put_le(c, 2, 2);
  put_le(c, 2, 2);
  put_le(c, central_size, 4);
  put_le(c, 0xFFFFFFFFu, 4);
  put_le(c, 0, 2);
  std::fwrite(c.data(), 1, c.size(), f);
  ASSERT_EQ(std::fclose(f), 0);
}

class ZipLarge : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "7zz", "python3"})
      if (run(std::string("command -v ") + tool).status != 0) GTEST_FAIL() << tool << " is needed";
  }

  // What unzip -t, 7-Zip's test and Python's zipfile (reading every entry)
  // say of an archive; each must accept it.
  void expect_tools_accept(const std::string& zip, const std::string& password = "") {
    const std::string pw = password.empty() ? "" : " -P " + quote(password);
    const RunResult unzip = run("unzip -t" + pw + " " + quote(zip));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const RunResult seven = run("7zz t -p" + quote(password) + " " + quote(zip));
    EXPECT_EQ(seven.status, 0) << seven.output;
    EXPECT_EQ(seven.output.find("Warning"), std::string::npos) << seven.output;
    const RunResult py = run("python3 -c " +
                             quote("import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                                   "for i in z.infolist(): z.read(i)\n") +
                             " " + quote(zip) + " " + quote(password));
    EXPECT_EQ(py.status, 0) << py.output;
  }

  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

TEST_F(ZipLarge, AStoredEntryPast4GiBIsListedWithItsTrueSizeAndRead) {
  const std::string zip = dir / "sparse.zip";
  write_sparse_zip64(zip);
  // The tools agree on the archive (listing only: reading it whole is the benchmark's).
  const RunResult listed = run("unzip -Z -l " + quote(zip));
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find(std::to_string(kHuge)), std::string::npos) << listed.output;

  const std::vector<std::string> rows = split(z.of_directory(zip, true), "\r\n");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> f = split(rows[0], "\t");
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[0], "huge.bin");
  EXPECT_EQ(f[3], std::to_string(kHuge));  // uncompressed size
  EXPECT_EQ(f[4], "1");                    // ratio
  EXPECT_EQ(f[5], std::to_string(kHuge));  // compressed size

  const std::uint32_t h = z.of_unzopen(zip);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  // The 32-bit out-arguments cannot hold the size: they give the format's mark.
  std::string full, name, path;
  std::uint32_t usize = 0, csize = 0;
  platform::DateTime dt;
  bool pw, ro, hid, sys, sub, arc;
  ASSERT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, path, usize, csize, dt, pw, ro, hid, sys, sub, arc), 0);
  EXPECT_EQ(usize, 0xFFFFFFFFu);
  EXPECT_EQ(csize, 0xFFFFFFFFu);

  // Read to its end in chunks, size and CRC-32 checked at the close.
  ASSERT_EQ(compression::zipbind::unzopencurrentfile(h), 0);
  std::vector<std::uint8_t> chunk(1 << 20);
  std::uint64_t total = 0;
  bool zeros = true;
  int rc;
  while ((rc = compression::zipbind::unzreadcurrentfile(h, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
    if (total == 0 || total + static_cast<std::uint64_t>(rc) == kHuge)
      for (int i = 0; i < rc; ++i) zeros = zeros && chunk[static_cast<std::size_t>(i)] == 0;
    total += static_cast<std::uint64_t>(rc);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(total, kHuge);
  EXPECT_TRUE(zeros);
  EXPECT_EQ(compression::zipbind::unzclosecurrentfile(h), 0);

  // The entry behind the hole, by name.
  blob out;
  EXPECT_TRUE(z.of_extractblob(h, "after.txt", out));
  EXPECT_EQ(out, bytes("behind the hole"));
  EXPECT_TRUE(z.of_extractfile(h, dir / "after.out", "after.txt"));
  EXPECT_EQ(read_file(dir / "after.out"), bytes("behind the hole"));
  z.of_unzclose(h);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipLarge, AnEntryForALargeFileGetsZip64HeadersThatToolsRead) {
  // A sparse 4.5 GiB disk file names the entry; fewer bytes are written to
  // it by hand. Its headers have room for 64-bit sizes, and every tool reads
  // the entry with the sizes it ended with.
  const std::string big = dir / "big.img";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHuge)), 0);
    ::close(fd);
  }
  write_file(dir / "small.txt", "small");
  const blob data = sample(300000, 31, true);
  const std::string zip = dir / "w.zip";
  const std::uint32_t h = z.of_zipopen(zip);
  ASSERT_EQ(z.of_zipopennewfileinzip(h, big, "big.img"), 0);
  EXPECT_EQ(z.of_zipwriteinfileinzip(h, data), 0);
  EXPECT_EQ(z.of_zipclosefileinzip(h), 0);
  ASSERT_EQ(z.of_zipopennewfileinzip(h, dir / "small.txt", "small.txt"), 0);
  EXPECT_EQ(z.of_zipwriteinfileinzip(h, bytes("small")), 0);
  EXPECT_EQ(z.of_zipclosefileinzip(h), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);

  const blob bytes_ = read_file(zip);
  // The first local header: version 4.5, 0xFFFFFFFF in both size fields and
  // the sizes in a Zip64 field (ID 1, 16 bytes); the second, for a small
  // file, as before: version 2.0, its sizes, no extra field.
  ASSERT_EQ(get32(bytes_, 0), 0x04034b50u);
  EXPECT_EQ(get16(bytes_, 4), 45u);
  EXPECT_EQ(get32(bytes_, 18), 0xFFFFFFFFu);
  EXPECT_EQ(get32(bytes_, 22), 0xFFFFFFFFu);
  const std::size_t extra = 30 + get16(bytes_, 26);
  ASSERT_EQ(get16(bytes_, 28), 20u);
  EXPECT_EQ(get16(bytes_, extra), 1u);
  EXPECT_EQ(get16(bytes_, extra + 2), 16u);
  EXPECT_EQ(get32(bytes_, extra + 4), data.size());
  EXPECT_EQ(get32(bytes_, extra + 8), 0u);
  const std::uint32_t csize = get32(bytes_, extra + 12);
  EXPECT_EQ(get32(bytes_, extra + 16), 0u);
  ASSERT_LT(csize, bytes_.size());
  const std::size_t second = extra + 20 + csize;
  ASSERT_LT(second + 30, bytes_.size());
  EXPECT_EQ(get32(bytes_, second + 22), 5u);  // its uncompressed size
  ASSERT_EQ(get32(bytes_, second), 0x04034b50u);
  EXPECT_EQ(get16(bytes_, second + 4), 20u);
  EXPECT_EQ(get16(bytes_, second + 28), 0u);

  expect_tools_accept(zip);
  const RunResult p = run("unzip -p " + quote(zip) + " big.img > " + quote(dir / "unzip.out"));
  ASSERT_EQ(p.status, 0) << p.output;
  EXPECT_EQ(read_file(dir / "unzip.out"), data);
  const std::uint32_t r = z.of_unzopen(zip);
  blob out;
  EXPECT_TRUE(z.of_extractblob(r, "big.img", out));
  EXPECT_EQ(out, data);
  z.of_unzclose(r);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipLarge, AnEncryptedEntryOpenedForALargeSizeIsReadByTools) {
  // The encrypted path (our own cipher over the library's raw entry) with
  // Zip64 headers, its sizes ending below 4 GiB.
  const blob data = sample(200000, 32, false);
  const std::string zip = dir / "e.zip";
  const std::uint32_t h = z.of_zipopen(zip);
  n_zlib::zip_fileinfo info;
  info.tmz_date.tm_year = 2013;
  info.tmz_date.tm_mday = 2;
  ASSERT_EQ(compression::zipbind::zipopennewfileinzip3(h, "huge.bin", info, 8, -1, 0, -15, 8, 0, std::string("pw"),
                                                       crc_of(data), kHuge),
            0);
  EXPECT_EQ(compression::zipbind::zipwriteinfileinzip(h, data.data(), data.size()), 0);
  EXPECT_EQ(compression::zipbind::zipclosefileinzip(h), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);
  const blob bytes_ = read_file(zip);
  EXPECT_EQ(get16(bytes_, 4), 45u);
  EXPECT_EQ(get16(bytes_, 6) & 1u, 1u);  // encrypted
  EXPECT_EQ(get32(bytes_, 22), 0xFFFFFFFFu);
  EXPECT_EQ(get32(bytes_, 30 + 8 + 4), data.size());
  expect_tools_accept(zip, "pw");
  z.of_setpassword("pw");
  const std::uint32_t r = z.of_unzopen(zip);
  blob out;
  EXPECT_TRUE(z.of_extractblob(r, "huge.bin", out));
  EXPECT_EQ(out, data);
  z.of_unzclose(r);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipLarge, AWriteThatTheHeadersCouldNotDescribeIsRefusedAndTheArchiveStaysSound) {
  // An untouched anonymous mapping reads as zeros and costs no memory: the
  // source of writes too large for an entry opened for a small file.
  void* map = ::mmap(nullptr, kHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* zeros = static_cast<const std::uint8_t*>(map);
  write_file(dir / "small.txt", "small");
  const std::uint64_t limit = compression::zipbind::max_entry_without_zip64();
  EXPECT_LT(limit, 0xFFFFFFFFull);
  EXPECT_GT(limit, 0xFFFFFFFFull - (0xFFFFFFFFull >> 11));  // deflate's margin, not more

  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    z.of_setpassword(password);
    const std::string zip = dir / ("refused" + password + ".zip");
    const std::uint32_t h = z.of_zipopen(zip);
    ASSERT_EQ(z.of_zipopennewfileinzip(h, dir / "small.txt", "small.txt"), 0);
    EXPECT_EQ(z.of_zipwriteinfileinzip(h, bytes("small")), 0);
    // Beyond the limit at once, and by one byte past what is left.
    EXPECT_EQ(compression::zipbind::zipwriteinfileinzip(h, zeros, kHuge), n_zlib::zip_paramerror);
    EXPECT_EQ(compression::zipbind::zipwriteinfileinzip(h, zeros, static_cast<std::size_t>(limit - 5 + 1)),
              n_zlib::zip_paramerror);
    EXPECT_EQ(z.of_zipclosefileinzip(h), 0);
    EXPECT_EQ(z.of_importblob(h, "next.txt", bytes("next")), 0);
    EXPECT_EQ(z.of_zipclose(h, ""), 0);
    expect_tools_accept(zip, password);
    const std::uint32_t r = z.of_unzopen(zip);
    blob out;
    EXPECT_TRUE(z.of_extractblob(r, "small.txt", out));
    EXPECT_EQ(out, bytes("small"));
    z.of_unzclose(r);
  }
  ::munmap(map, kHuge);
  EXPECT_TRUE(rec.calls().empty());
}

}  // namespace
