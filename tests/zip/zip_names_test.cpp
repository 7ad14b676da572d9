// Stored names that are not flagged as UTF-8: how they are read, listed and
// found again by the name the listing gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;

// Bit 11 of an entry's flag word, 1 << 11 = 2048, which marks the stored name as UTF-8.
constexpr std::uint16_t kUtf8Flag = 0x0800;

// "数据/报告.txt" and "中文说明.txt" in code page 936 (GBK).
const std::string kGbkReport = "\xCA\xFD\xBE\xDD/\xB1\xA8\xB8\xE6.txt";
const std::string kGbkNotes = "\xD6\xD0\xCE\xC4\xCB\xB5\xC3\xF7.txt";

class ZipNames : public ::testing::Test {
 protected:
  // The path is the same on each call, so a test closes the handle of one archive before it builds
  // the next.
  std::string fake(const std::vector<FakeEntry>& entries) {
    const std::string path = dir / "names.zip";
    write_file(path, make_zip(entries));
    return path;
  }

  struct Info {
    int rc = 0;
    std::string full, name, path;
  };
  // The call demands variables for sizes, date and attributes too; they are dropped here, since
  // these tests look at the return code and the names.
  Info current(std::uint32_t h) {
    Info i;
    std::uint32_t us = 0, cs = 0;
    platform::DateTime dt;
    bool pw, ro, hid, sys, sub, arc;
    i.rc = z.of_unzgetcurrentfileinfo(h, i.full, i.name, i.path, us, cs, dt, pw, ro, hid, sys, sub, arc);
    return i;
  }

  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

TEST_F(ZipNames, NamesAreReadAsUtf8OrElseAsCodePage936) {
  struct Case {
    const char* what;
    std::string stored;
    std::uint16_t flag;
    std::string full, name, path;
  };
  // 255 letters and one two-byte character make 257 bytes. A cut at 256 leaves the lead byte 0x81
  // without its partner, so the expected name is the 255 letters alone.
  const std::string cut_gbk = std::string(255, 'c') + "\x81\x40";  // "丂" cut after its first byte
  // Bytes that cannot be decoded become U+FFFD, written EF BF BD. Flagged as UTF-8, D6 and D0 each
  // lack a continuation byte, which gives two of them. In code page 936 E9 is a lead byte, but the
  // dot after it cannot be a second byte, so one replacement appears and the dot survives.
  const Case cases[] = {
      {"GBK without bit 11", kGbkReport, 0, "数据/报告.txt", "报告.txt", "数据\\"},
      {"GBK at the top level", kGbkNotes, 0, "中文说明.txt", "中文说明.txt", ""},
      {"UTF-8 without bit 11 stays UTF-8", "数据/报告.txt", 0, "数据/报告.txt", "报告.txt", "数据\\"},
      {"UTF-8 with bit 11", "数据/报告.txt", kUtf8Flag, "数据/报告.txt", "报告.txt", "数据\\"},
      {"GBK flagged as UTF-8 reads as what it claims", "\xD6\xD0.txt", kUtf8Flag, "\xEF\xBF\xBD\xEF\xBF\xBD.txt",
       "\xEF\xBF\xBD\xEF\xBF\xBD.txt", ""},
      {"code page 936 has the euro sign at 0x80", "\x80.txt", 0, "€.txt", "€.txt", ""},
      {"a byte that is neither UTF-8 nor GBK", "caf\xE9.txt", 0, "caf\xEF\xBF\xBD.txt", "caf\xEF\xBF\xBD.txt", ""},
      {"a GBK character cut at 256 bytes is dropped", cut_gbk, 0, std::string(255, 'c'), std::string(255, 'c'), ""},
      {"plain ASCII", "docs/a.txt", 0, "docs/a.txt", "a.txt", "docs\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEntry e{c.stored, bytes(c.what)};
    e.flag = c.flag;
    const std::uint32_t h = z.of_unzopen(fake({e}));
    ASSERT_NE(h, 0u);
    ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
    const Info i = current(h);
    EXPECT_EQ(i.rc, 0);
    EXPECT_EQ(i.full, c.full);
    EXPECT_EQ(i.name, c.name);
    EXPECT_EQ(i.path, c.path);
    z.of_unzclose(h);
  }
  // Undecodable names are replaced without a message box.
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipNames, TheListedNameFindsTheEntry) {
  // The order matters further down: one step on from the first entry stands the GBK report, which
  // the failed lookup must leave current.
  const std::string path = fake({FakeEntry{"readme.txt", bytes("first")}, FakeEntry{kGbkReport, bytes("report")},
                                 FakeEntry{kGbkNotes, bytes("notes")}, FakeEntry{"数据/utf8.txt", bytes("utf8")}});
  const std::string listing = z.of_directory(path, false);
  EXPECT_NE(listing.find("报告.txt\t"), std::string::npos) << listing;
  // Between tabs come the folder with its backslash and then the full name with its slash; the
  // full name is the column that the lookups below use.
  EXPECT_NE(listing.find("\t数据\\\t数据/报告.txt\t"), std::string::npos) << listing;
  // Two tabs in a row are the empty folder column of a top-level entry.
  EXPECT_NE(listing.find("\t\t中文说明.txt\t"), std::string::npos) << listing;

  const std::uint32_t h = z.of_unzopen(path);
  struct Lookup {
    std::string name;
    std::string bytes;
  };
  const Lookup lookups[] = {{"数据/报告.txt", "report"},
                            {"中文说明.txt", "notes"},
                            {"数据/报告.TXT", "report"},  // letters without regard to case
                            {"数据/utf8.txt", "utf8"},
                            {"README.TXT", "first"}};
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    blob out;
    EXPECT_TRUE(z.of_extractblob(h, l.name, out));
    EXPECT_EQ(out, bytes(l.bytes));
    const std::string file = dir / "out.txt";
    EXPECT_TRUE(z.of_extractfile(h, file, l.name));
    EXPECT_EQ(read_file(file), bytes(l.bytes));
  }
  EXPECT_TRUE(rec.calls().empty());

  // The stored bytes themselves are no name of this system's text: not found,
  // and the current entry stays where it was.
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  // Makes the second entry current, so that a lookup which reset the position to the first one
  // would show.
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  blob kept = bytes("kept");
  EXPECT_FALSE(z.of_extractblob(h, kGbkNotes, kept));
  EXPECT_EQ(kept, bytes("kept"));
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].text, "Unable to locate file '" + kGbkNotes + "' within archive!");
  EXPECT_EQ(current(h).full, "数据/报告.txt");
  // The last argument picks the comparison: 2 ignores the case of letters, as the TXT lookup above
  // does, and 1 is exact, as the two calls below show. Neither a backslash nor a folder name is
  // adapted, so this finds nothing.
  EXPECT_EQ(compression::zipbind::unzlocatefile(h, "数据\\报告.txt", 2), n_zlib::unz_end_of_list_of_file);
  // A name of 256 bytes is refused as a parameter error, not reported as missing.
  EXPECT_EQ(compression::zipbind::unzlocatefile(h, std::string(256, 'x'), 2), n_zlib::unz_paramerror);
  EXPECT_EQ(compression::zipbind::unzlocatefile(h, "数据/报告.TXT", 1), n_zlib::unz_end_of_list_of_file);
  EXPECT_EQ(compression::zipbind::unzlocatefile(h, "数据/报告.txt", 1), 0);
  z.of_unzclose(h);
}

// The flag is set only where it is needed: the Chinese name carries bit 11, the ASCII name does
// not. The central directory is read byte by byte, so the check does not rely on the class's own
// reader.
TEST_F(ZipNames, NewEntriesAreWrittenAsUtf8WithBit11) {
  const std::string path = dir / "ours.zip";
  const std::uint32_t h = z.of_zipopen(path);
  ASSERT_EQ(z.of_importblob(h, "数据/报告.txt", bytes("r")), 0);
  ASSERT_EQ(z.of_importblob(h, "plain.txt", bytes("p")), 0);
  ASSERT_EQ(z.of_zipclose(h, ""), 0);
  const blob zip = read_file(path);
  std::size_t at = central_offset(zip);
  const std::pair<std::string, std::uint16_t> expected[] = {{"数据/报告.txt", kUtf8Flag}, {"plain.txt", 0}};
  for (const auto& [name, flag] : expected) {
    // Signature of a central directory record. If the step at the loop's end were wrong, the
    // second round would stop here.
    ASSERT_EQ(get32(zip, at), 0x02014b50u);
    EXPECT_EQ(get16(zip, at + 8) & kUtf8Flag, flag) << name;
    const std::uint16_t n = get16(zip, at + 28);
    EXPECT_EQ(std::string(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                          zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + n)),
              name);
    // A record is 46 fixed bytes, then name, extra field and comment, whose lengths stand at 28,
    // 30 and 32. The first name has 17 bytes, so the next record starts 63 bytes on, plus any
    // extra field and comment.
    at += 46 + n + get16(zip, at + 30) + get16(zip, at + 32);
  }
}

}  // namespace
