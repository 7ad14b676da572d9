// Archive listing and entry information.
#include <gtest/gtest.h>

#include <algorithm>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_handles.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;

// Cuts at each occurrence of sep and keeps empty pieces, so the result has one element more than
// there are separators: "a\tb\t" gives "a", "b" and "". An empty s gives one empty string, not an
// empty vector, so a size check alone does not tell an empty listing from a single row. sep must
// not be empty, or the position would never advance.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const auto next = s.find(sep, at);
    if (next == std::string::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, next - at));
    at = next + sep.size();
  }
}

// The ten fields of a row (the text behind the last TAB is empty).
std::vector<std::string> fields(const std::string& row) {
  auto f = split(row, "\t");
  EXPECT_EQ(f.size(), 11u) << row;
  EXPECT_EQ(f.back(), "");
  f.pop_back();
  return f;
}

class ZipList : public ::testing::Test {
 protected:
  // Every call in a test writes the same list.zip, so finish with one archive before building the
  // next. A nonzero break_central damages a central directory record, counted from 1.
  std::string fake(const std::vector<FakeEntry>& entries, int break_central = 0) {
    const std::string path = dir / "list.zip";
    write_file(path, make_zip(entries, "", break_central));
    return path;
  }
  // Members are destroyed in reverse order: z goes first, while the message box recorder and the
  // directory still exist.
  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

struct SplitCase {
  std::string stored;
  std::string name;
  std::string path;
};

// The expected values follow from dropping one trailing slash and then cutting behind the last
// separator. "docs/2013/" becomes "docs/2013", hence "2013" and "docs\"; "a//" becomes "a/", which
// leaves no name but the path "a\"; "/" leaves nothing at all. Either slash separates, and the
// path comes back with backslashes while the full name stays as stored.
TEST_F(ZipList, NameAndPathSplitting) {
  const std::vector<SplitCase> cases = {
      {"docs/2013/report.txt", "report.txt", "docs\\2013\\"},
      {"readme.txt", "readme.txt", ""},
      {"docs/2013/", "2013", "docs\\"},
      {"docs\\2013\\report.txt", "report.txt", "docs\\2013\\"},
      {"a//", "", "a\\"},
      {"/", "", ""},
      {"/etc/x", "x", "\\etc\\"},
      {"  lead.txt", "  lead.txt", ""},
      {"数据/表.txt", "表.txt", "数据\\"},
  };
  std::vector<FakeEntry> entries;
  for (const auto& c : cases) entries.push_back(FakeEntry{c.stored, bytes("x")});
  const std::uint32_t h = z.of_unzopen(fake(entries));
  ASSERT_NE(h, 0u);
  // rc carries the result of the last move into the next round, so the loop depends on the archive
  // keeping the order of cases. After the last entry it must hold -100, the library's end-of-list
  // code.
  int rc = z.of_unzgotofirstfile(h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(rc, 0);
    std::string full, name, path;
    std::uint32_t usize = 0, csize = 0;
    platform::DateTime dt;
    // Each flag starts as the opposite of what is expected, so a call that left one untouched
    // would fail.
    bool pw = true, ro = true, hid = true, sys = true, dir_ = true, arc = false;
    EXPECT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, path, usize, csize, dt, pw, ro, hid, sys, dir_, arc), 0);
    EXPECT_EQ(full, c.stored);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(usize, 1u);
    EXPECT_EQ(csize, 1u);
    // The entries set only name and data; this date and the archive bit below come from the
    // defaults of FakeEntry.
    EXPECT_EQ(dt, (platform::DateTime{{2013, 1, 2}, {12, 34, 56}}));
    EXPECT_FALSE(pw);
    EXPECT_FALSE(ro || hid || sys || dir_);
    EXPECT_TRUE(arc);
    rc = z.of_unzgotonextfile(h);
  }
  EXPECT_EQ(rc, -100);
  z.of_unzclose(h);
}

// Handle 0 gives -102, the library's parameter error. The full name is the exception to the rule:
// it comes back as 256 blanks, while everything else keeps its value. The flags mix true and
// false, so neither setting nor clearing them all would pass.
TEST_F(ZipList, FailedDecodingLeavesTheArgumentsAlone) {
  std::string full = "x", name = "n", path = "p";
  std::uint32_t usize = 7, csize = 8;
  platform::DateTime dt{{2001, 2, 3}, {4, 5, 6}};
  bool pw = true, ro = true, hid = false, sys = true, sub = false, arc = true;
  EXPECT_EQ(z.of_unzgetcurrentfileinfo(0, full, name, path, usize, csize, dt, pw, ro, hid, sys, sub, arc), -102);
  EXPECT_EQ(full, std::string(256, ' '));
  EXPECT_EQ(name, "n");
  EXPECT_EQ(path, "p");
  EXPECT_EQ(usize, 7u);
  EXPECT_EQ(csize, 8u);
  EXPECT_EQ(dt, (platform::DateTime{{2001, 2, 3}, {4, 5, 6}}));
  EXPECT_TRUE(pw && ro && !hid && sys && !sub && arc);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipList, DecodingThatFailsAfterTheNameKeepsTheName) {
  // The entry's comment is said to run 1000 bytes, past the end of the file:
  // the library reads the name into its buffer, then fails on the comment.
  blob zip = make_zip({FakeEntry{"docs/named.txt", bytes("n")}});
  // Offset 32 of a central directory header is the comment length. Only that field is changed, so
  // opening the archive and moving to the entry still succeed.
  put16(zip, central_offset(zip) + 32, 1000);
  const std::string path = dir / "c.zip";
  write_file(path, zip);
  const std::uint32_t h = z.of_unzopen(path);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  std::string full, name = "n", dir_ = "p";
  std::uint32_t usize = 7, csize = 8;
  platform::DateTime dt{{2001, 2, 3}, {4, 5, 6}};
  bool pw = true, ro = true, hid = true, sys = true, sub = true, arc = true;
  EXPECT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, dir_, usize, csize, dt, pw, ro, hid, sys, sub, arc),
            n_zlib::unz_errno);
  EXPECT_EQ(full, "docs/named.txt");
  EXPECT_EQ(name, "n");
  EXPECT_EQ(dir_, "p");
  EXPECT_EQ(usize, 7u);
  EXPECT_EQ(dt, (platform::DateTime{{2001, 2, 3}, {4, 5, 6}}));
  EXPECT_TRUE(pw && ro && hid && sys && sub && arc);
  z.of_unzclose(h);

  // The listing builds the row from the values its variables still hold.
  const auto f = fields(z.of_directory(path, true));
  EXPECT_EQ(f, (std::vector<std::string>{"", z.of_getfiledescription(""), "1900-01-01 00:00:00", "0", "0", "0", "", "N",
                                         "", "docs/named.txt"}));
  EXPECT_TRUE(rec.calls().empty());
}

// The ratio is compressed over uncompressed size: 250 / 1000 gives 0.25, 1 / 3 gives fifteen
// digits, and an empty entry gives 0 instead of dividing by zero.
TEST_F(ZipList, RowsWithRatioAttributesPasswordAndFolders) {
  FakeEntry quarter{"docs/2013/report.txt", blob(1000, 'r')};
  quarter.compressed_size = 250;  // the listing reads the directory only
  quarter.external_fa = 0x21;     // read-only + archive
  FakeEntry folder{"docs/2013/", blob{}};
  folder.external_fa = 0x10;
  FakeEntry stored{"readme.txt", bytes("stored bytes")};
  stored.external_fa = 0;
  FakeEntry empty{"empty.dat", blob{}};
  empty.external_fa = 0x27;  // R H S A
  FakeEntry secret{"secret.bin", blob(40, 's')};
  // Bit 0 of the general purpose flag marks an encrypted entry and yields the Y in the password
  // field.
  secret.flag = 1;
  secret.external_fa = 0x12;  // hidden folder bit: "Folder", letter H only
  FakeEntry third{"x/y.txt", blob(3, 'y')};
  third.compressed_size = 1;
  third.uncompressed_size = 3;
  third.dos_date = 0;  // no calendar date

  const auto path = fake({quarter, folder, stored, empty, secret, third});
  const std::string listing = z.of_directory(path, true);
  const auto rows = split(listing, "\r\n");
  ASSERT_EQ(rows.size(), 6u);
  // Asked from the same object, so the test does not depend on the wording of the description.
  const std::string type_of_txt = z.of_getfiledescription("report.txt");
  EXPECT_EQ(fields(rows[0]), (std::vector<std::string>{"report.txt", type_of_txt, "2013-01-02 12:34:56", "1000", "0.25",
                                                       "250", "RA", "N", "docs\\2013\\", "docs/2013/report.txt"}));
  EXPECT_EQ(fields(rows[1]), (std::vector<std::string>{"2013", "Folder", "2013-01-02 12:34:56", "0", "0", "0", "", "N",
                                                       "docs\\", "docs/2013/"}));
  EXPECT_EQ(fields(rows[2])[4], "1");
  EXPECT_EQ(fields(rows[2])[6], "");
  EXPECT_EQ(fields(rows[2])[8], "");
  EXPECT_NE(rows[2].find("\t\treadme.txt\t"), std::string::npos);  // the empty path
  EXPECT_EQ(fields(rows[3])[4], "0");
  EXPECT_EQ(fields(rows[3])[6], "RHSA");
  EXPECT_EQ(fields(rows[4])[1], "Folder");
  EXPECT_EQ(fields(rows[4])[6], "H");
  EXPECT_EQ(fields(rows[4])[7], "Y");
  EXPECT_EQ(fields(rows[5])[2], "1900-01-01 00:00:00");
  EXPECT_EQ(fields(rows[5])[4], "0.333333333333333");
  EXPECT_TRUE(rec.calls().empty());

  // Folder entries only when asked for; a null flag lists them.
  const auto no_folders = split(z.of_directory(path, false), "\r\n");
  // Six entries less two: "docs/2013/" and also "secret.bin", which counts as a folder by its
  // attribute bit 0x10 although its name has no trailing slash.
  ASSERT_EQ(no_folders.size(), 4u);
  for (const auto& row : no_folders) EXPECT_NE(fields(row)[1], "Folder");
  EXPECT_EQ(z.of_directory(path, std::nullopt), listing);
}

// The trailing blank goes from the name field as well; the last field keeps both ends. The
// trimming belongs to the listing, since of_unzgetcurrentfileinfo returns "  lead.txt" with its
// blanks.
TEST_F(ZipList, LeadingBlanksAreTrimmedOnlyInTheNameField) {
  const auto f = fields(z.of_directory(fake({FakeEntry{"  lead.txt ", bytes("l")}}), true));
  EXPECT_EQ(f[0], "lead.txt");
  EXPECT_EQ(f[9], "  lead.txt ");
}

// Each row ends in a TAB, so five rows of ten fields make 50, and CR LF stands between rows but
// not behind the last. Counting CR and LF separately, next to the split, rules out a stray one of
// either.
TEST_F(ZipList, FiveEntriesGiveFourLineBreaksAndFiftyTabs) {
  std::vector<FakeEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(FakeEntry{"f" + std::to_string(i), bytes("data")});
  const std::string listing = z.of_directory(fake(entries), false);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\t'), 50);
  EXPECT_EQ(split(listing, "\r\n").size(), 5u);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\r'), 4);
  EXPECT_NE(listing.back(), '\n');
}

TEST_F(ZipList, EmptyMissingAndDamagedArchives) {
  EXPECT_EQ(z.of_directory(fake({}), true), "");
  EXPECT_TRUE(rec.calls().empty());

  EXPECT_EQ(z.of_directory(dir / "missing.zip", true), "");
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].title, "ZLib Error in of_unzOpen");
  // Cleared so that the count further down sees only the message of the damaged archive.
  rec.recorder().clear();

  // The handle table is shared by the process, so the test compares its size before and after
  // instead of expecting zero.
  const std::size_t open_before = compression::zip_handles::Table::instance().size();
  std::vector<FakeEntry> entries;
  for (const char* n : {"one", "two", "three", "four"}) entries.push_back(FakeEntry{n, bytes(n)});
  // The third record is damaged, so the move from "two" fails: the rows gathered so far are still
  // returned, and one message names the failing step.
  const std::string listing = z.of_directory(fake(entries, 3), true);
  const auto rows = split(listing, "\r\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(fields(rows[0])[0], "one");
  EXPECT_EQ(fields(rows[1])[0], "two");
  const auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "ZLib Error in of_unzGotoNextFile");
  EXPECT_EQ(calls[0].text, "Bad zip file!");
  EXPECT_EQ(compression::zip_handles::Table::instance().size(), open_before);  // closed after the error
}

}  // namespace

namespace {

// Names are cut to 256 bytes before they are split: 150 + 1 bytes go to the folder and slash,
// which leaves 256 - 151 = 105 of the 149 'b'. The second name has 255 + 3 bytes; the cut keeps
// one byte of the last character, and that fragment is dropped, giving 255.
TEST_F(ZipList, LongAndForeignNamesAreCutAndRepaired) {
  const std::string long_name = std::string(150, 'a') + "/" + std::string(149, 'b');  // 300 bytes
  std::string utf8_cut = std::string(255, 'c') + "数";  // the cut falls inside the last character
  const auto path =
      fake({FakeEntry{long_name, bytes("l")}, FakeEntry{utf8_cut, bytes("u")}, FakeEntry{"caf\xE9.txt", bytes("c")}});
  const std::uint32_t h = z.of_unzopen(path);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  std::string full, name, dir_;
  std::uint32_t us, cs;
  platform::DateTime dt;
  bool pw, ro, hid, sys, sub, arc;
  ASSERT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, dir_, us, cs, dt, pw, ro, hid, sys, sub, arc), 0);
  EXPECT_EQ(full, long_name.substr(0, 256));
  EXPECT_EQ(name, std::string(105, 'b'));
  blob out;
  // An empty name selects the current entry, so no lookup by the shortened name is needed. The
  // position must survive the extraction, because the next move has to reach the second entry.
  EXPECT_TRUE(z.of_extractblob(h, "", out));  // the current entry despite its long name
  EXPECT_EQ(out, bytes("l"));
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  ASSERT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, dir_, us, cs, dt, pw, ro, hid, sys, sub, arc), 0);
  EXPECT_EQ(full, std::string(255, 'c'));
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  ASSERT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, dir_, us, cs, dt, pw, ro, hid, sys, sub, arc), 0);
  EXPECT_EQ(full, "caf\xEF\xBF\xBD.txt");  // a byte that is neither UTF-8 nor GBK reads as U+FFFD
  z.of_unzclose(h);
}

}  // namespace
