// Writing: entries from files, blobs and folder trees; time stamps, names,
// passwords.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <thread>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "pkware_crypt.h"
#include "platform/messagebox.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;

// Pairs the stored name with the library's info record, because the name comes back through an
// out-argument of its own.
struct EntryInfo {
  std::string name;
  n_zlib::unz_fileinfo info;
};

// Every entry of an archive with its library information, in order.
std::vector<EntryInfo> entries_of(const std::string& path) {
  // An object of its own, apart from the fixture's z, which may still carry a password set by the
  // test.
  n_zlib z;
  std::vector<EntryInfo> out;
  const std::uint32_t h = z.of_unzopen(path);
  // An archive that will not open gives an empty list, so tests assert the size before they index
  // the result.
  if (h == 0) return out;
  // Any nonzero result ends the loop, be it the end of the list or an error. An archive that
  // breaks off halfway therefore shows up as too few entries.
  for (int rc = z.of_unzgotofirstfile(h); rc == 0; rc = z.of_unzgotonextfile(h)) {
    EntryInfo e;
    std::string comment;
    compression::zipbind::unzgetcurrentfileinfo(h, e.info, e.name, 256, comment, 500);
    out.push_back(e);
  }
  z.of_unzclose(h);
  return out;
}

// The set drops order and merges equal names. A test that must notice an entry added twice has to
// count entries_of as well.
std::set<std::string> names_of(const std::string& path) {
  std::set<std::string> names;
  for (const auto& e : entries_of(path)) names.insert(e.name);
  return names;
}

// Each test gets a new folder, message recorder and n_zlib object. The password given to z stays
// in force until the next of_setpassword, so the place of that call among the others matters.
// Members are destroyed in reverse order: z goes before the folder that holds its archives.
class ZipWrite : public ::testing::Test {
 protected:
  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

TEST_F(ZipWrite, ArchiveInMissingFolderCannotBeCreated) {
  // Nothing creates "none" in the new temporary folder, so the opening fails and gives handle 0,
  // the value that stands for "no archive" in all these tests.
  EXPECT_EQ(z.of_zipopen(dir / "none/x.zip"), 0u);
  const auto calls = rec.calls();
  // Stops the test here if no message was recorded, since calls[0] would then read past the end of
  // an empty vector.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "ZLib Error in of_zipOpen");
  EXPECT_EQ(calls[0].text, "The zip file could not be opened!");
  EXPECT_EQ(calls[0].icon, platform::Icon::StopSign);
  // Handle 0 is refused with -102 by closing and importing alike. The messages were copied into
  // `calls` before this, so nothing recorded by these two calls is checked.
  EXPECT_EQ(z.of_zipclose(0, ""), -102);
  EXPECT_EQ(z.of_importblob(0, "a", bytes("a")), -102);
}

TEST_F(ZipWrite, ArchiveWithoutEntriesReadsBackEmpty) {
  const std::uint32_t h = z.of_zipopen(dir / "e.zip");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(z.of_zipclose(h, "nothing here"), 0);
  const std::uint32_t r = z.of_unzopen(dir / "e.zip");
  ASSERT_NE(r, 0u);
  // -100 is the end-of-list result. With no entries, the first positioning call gives it already.
  EXPECT_EQ(z.of_unzgotofirstfile(r), -100);
  EXPECT_EQ(z.of_unzgetglobalcomment(r), "nothing here");
  EXPECT_EQ(z.of_unzclose(r), 0);
  EXPECT_EQ(z.of_directory(dir / "e.zip", true), "");
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipWrite, MissingDiskFileOpensNoEntry) {
  const std::uint32_t h = z.of_zipopen(dir / "m.zip");
  // Both ways of adding a disk file give -1 before an entry exists. The import that follows shows
  // that the failure leaves the open archive usable.
  EXPECT_EQ(z.of_zipopennewfileinzip(h, dir / "missing.txt", "missing.txt"), -1);
  EXPECT_EQ(z.of_importfile(h, dir / "missing.txt", "missing.txt"), -1);
  EXPECT_EQ(z.of_importblob(h, "present", bytes("p")), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);
  // Comparing the whole set also catches an entry begun for the missing file and left behind.
  EXPECT_EQ(names_of(dir / "m.zip"), std::set<std::string>{"present"});
}

TEST_F(ZipWrite, EntryTakesTheFilesLocalLastWriteTime) {
  write_file(dir / "stamp.txt", "stamped");
  // Must follow write_file, which would set a new time. The second is even because DOS time stamps
  // count in steps of two seconds, so 59 could not come back. Two seconds before New Year, a slip
  // to another time zone would change the hour and perhaps the day and the year too.
  set_local_mtime(dir / "stamp.txt", 2012, 12, 31, 23, 59, 58);
  const std::uint32_t h = z.of_zipopen(dir / "t.zip");
  EXPECT_EQ(z.of_importfile(h, dir / "stamp.txt", "stamp.txt"), 0);
  z.of_zipclose(h, "");
  const auto entries = entries_of(dir / "t.zip");
  ASSERT_EQ(entries.size(), 1u);
  const auto& t = entries[0].info.tmu_date;
  // The library gives the full year here, not the years since 1900 of the C struct tm.
  EXPECT_EQ(t.tm_year, 2012);
  // Months count from 0, so December is 11, while the listing checked below prints it as 12.
  EXPECT_EQ(t.tm_mon, 11);
  EXPECT_EQ(t.tm_mday, 31);
  EXPECT_EQ(t.tm_hour, 23);
  EXPECT_EQ(t.tm_min, 59);
  EXPECT_EQ(t.tm_sec, 58);
  EXPECT_EQ(entries[0].info.external_fa, 0x20u);  // archive bit of a file
  const std::string listing = z.of_directory(dir / "t.zip", true);
  EXPECT_NE(listing.find("\t2012-12-31 23:59:58\t"), std::string::npos) << listing;
}

TEST_F(ZipWrite, FileAndBlobEntriesGetSlashes) {
  write_file(dir / "a.txt", "file");
  const std::uint32_t h = z.of_zipopen(dir / "n.zip");
  // Both imports use the same entry name, and neither refuses the duplicate. That is why the
  // entries are compared by position: names_of would merge them into one.
  EXPECT_EQ(z.of_importfile(h, dir / "a.txt", "docs\\2013\\a.txt"), 0);
  EXPECT_EQ(z.of_importblob(h, "docs\\2013\\a.txt", bytes("blob")), 0);
  z.of_zipclose(h, "");
  const auto entries = entries_of(dir / "n.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "docs/2013/a.txt");
  EXPECT_EQ(entries[1].name, "docs/2013/a.txt");
  // A blob has no disk file to take attributes from, so the field is 0 where an imported file has
  // at least 0x20.
  EXPECT_EQ(entries[1].info.external_fa, 0u);
}

TEST_F(ZipWrite, EmptyFileGivesAnEmptyEntry) {
  write_file(dir / "empty", blob{});
  const std::uint32_t h = z.of_zipopen(dir / "e.zip");
  EXPECT_EQ(z.of_importfile(h, dir / "empty", "empty"), 0);
  z.of_zipclose(h, "");
  const auto entries = entries_of(dir / "e.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.uncompressed_size, 0u);
  const std::uint32_t r = z.of_unzopen(dir / "e.zip");
  // Starts with a byte in it, so that the check for an empty result proves that extraction
  // replaced the old content.
  blob out = bytes("x");
  EXPECT_TRUE(z.of_extractblob(r, "empty", out));
  EXPECT_TRUE(out.empty());
  z.of_unzclose(r);
}

TEST_F(ZipWrite, PasswordEncryptsEveryLaterEntry) {
  const blob big = sample(300000, 11, false);
  write_file(dir / "big.bin", big);
  write_file(dir / "empty", blob{});
  const std::uint32_t h = z.of_zipopen(dir / "p.zip");
  EXPECT_EQ(z.of_importblob(h, "before", bytes("plain")), 0);
  // The password counts from the next entry on. "before" is already finished and stays plain,
  // though it is in the same archive.
  z.of_setpassword("s3cret");
  EXPECT_EQ(z.of_importfile(h, dir / "big.bin", "big.bin"), 0);
  EXPECT_EQ(z.of_importblob(h, "blob.txt", sample(5000, 12, true)), 0);
  EXPECT_EQ(z.of_importblob(h, "empty.blob", blob{}), 0);
  EXPECT_EQ(z.of_importfile(h, dir / "empty", "empty.file"), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);

  const auto entries = entries_of(dir / "p.zip");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].info.flag & 1u, 0u);
  // Bit 0 of the flag marks an encrypted entry. Indexes 1 to 4 are the entries added after
  // of_setpassword, and the two empty ones must carry the bit as well.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(entries[i].info.flag & 1u, 1u) << entries[i].name;

  // A second object, so that reading depends on the password given here and not on anything left
  // in z by the writing.
  n_zlib reader;
  reader.of_setpassword("s3cret");
  const std::uint32_t r = reader.of_unzopen(dir / "p.zip");
  blob out;
  EXPECT_TRUE(reader.of_extractblob(r, "big.bin", out));
  EXPECT_EQ(out, big);
  EXPECT_TRUE(reader.of_extractblob(r, "blob.txt", out));
  EXPECT_EQ(out, sample(5000, 12, true));
  // `out` still holds the 5000 bytes of blob.txt, so a success that left it alone would fail the
  // next check.
  EXPECT_TRUE(reader.of_extractblob(r, "empty.blob", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(reader.of_extractfile(r, dir / "e.out", "empty.file"));
  EXPECT_TRUE(read_file(dir / "e.out").empty());
  EXPECT_TRUE(reader.of_extractfile(r, dir / "big.out", "big.bin"));
  EXPECT_EQ(read_file(dir / "big.out"), big);
  reader.of_unzclose(r);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipWrite, PasswordHeaderOfAFileBeyondTheLargestBlobCarriesItsCrc) {
  // A sparse file of 2 GiB of zeros: one byte more than a blob can hold.
  const std::string big = dir / "big.sparse";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Extends the file without writing its 2,147,483,648 bytes. The shift is done in off_t because
  // the value does not fit a 32-bit int.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
  ::close(fd);
  // One block of 1 MiB, fed to the CRC 2048 times, covers the same 2 GiB of zeros without ever
  // holding them in memory.
  const blob zeros(1u << 20, 0);
  uLong crc = ::crc32(0, nullptr, 0);
  for (int i = 0; i < 2048; ++i) crc = ::crc32_z(crc, zeros.data(), zeros.size());

  // Set before the entry is opened, since the encryption header is written ahead of the entry's
  // data.
  z.of_setpassword("pw");
  const std::uint32_t h = z.of_zipopen(dir / "big.zip");
  // No data are written to this entry, so the CRC found in its header can only come from the disk
  // file named here.
  EXPECT_EQ(z.of_zipopennewfileinzip(h, big, "big"), 0);
  EXPECT_EQ(z.of_zipclosefileinzip(h), 0);  // the header alone is what is checked here
  EXPECT_EQ(z.of_zipclose(h, ""), 0);

  // The entry's data begin with the encryption header, whose last two bytes
  // are the high bytes of the CRC that readers will check.
  const blob zip = read_file(dir / "big.zip");
  // A local header has 30 fixed bytes, then the name and the extra field, whose lengths are at
  // offsets 26 and 28. The name "big" without an extra field would put the data at 30 + 3 + 0 =
  // 33.
  const std::size_t at = 30u + get16(zip, 26) + get16(zip, 28);
  // Must hold before the copy below, which would otherwise read past the end of a short archive.
  ASSERT_GE(zip.size(), at + compression::pkware::kHeaderSize);
  std::uint8_t header[compression::pkware::kHeaderSize];
  std::copy_n(zip.begin() + static_cast<std::ptrdiff_t>(at), compression::pkware::kHeaderSize, header);
  // The key state moves on with each byte, so the header is decrypted from its first byte even
  // though only the last two are compared.
  compression::pkware::Keys("pw").decrypt(header, compression::pkware::kHeaderSize);
  // For a CRC of 0x12345678, byte 11 would be 0x12 and byte 10 would be 0x34.
  EXPECT_EQ(header[11], static_cast<std::uint8_t>(crc >> 24));
  EXPECT_EQ(header[10], static_cast<std::uint8_t>(crc >> 16));
}

TEST_F(ZipWrite, EntryWrittenByHandInPieces) {
  // One piece that compresses well and one that hardly does, 160,000 bytes together in a single
  // entry.
  const blob part1 = sample(70000, 21, true), part2 = sample(90000, 22, false);
  blob whole = part1;
  whole.insert(whole.end(), part2.begin(), part2.end());
  write_file(dir / "src", whole);  // the entry's date, attributes and CRC come from it
  for (const std::string& password : std::vector<std::string>{"", "pw"}) {
    SCOPED_TRACE(password);
    // z both writes and reads in this round, so the password set here serves the extraction too.
    z.of_setpassword(password);
    const std::uint32_t h = z.of_zipopen(dir / "h.zip");
    EXPECT_EQ(z.of_zipopennewfileinzip(h, dir / "src", "sub\\whole.bin"), 0);
    // The pieces must go in the order in which they stand in "src": the entry's CRC was taken from
    // that file.
    EXPECT_EQ(z.of_zipwriteinfileinzip(h, part1), 0);
    EXPECT_EQ(z.of_zipwriteinfileinzip(h, part2), 0);
    // The entry is closed before the archive, so that its data are complete when the central
    // directory is written.
    EXPECT_EQ(z.of_zipclosefileinzip(h), 0);
    EXPECT_EQ(z.of_zipclose(h, "by hand"), 0);
    const std::uint32_t r = z.of_unzopen(dir / "h.zip");
    blob out;
    // Looked up with a slash, although the entry was named with a backslash when it was opened.
    EXPECT_TRUE(z.of_extractblob(r, "sub/whole.bin", out));
    EXPECT_EQ(out, whole);
    EXPECT_EQ(z.of_unzgetglobalcomment(r), "by hand");
    z.of_unzclose(r);
  }
}

TEST_F(ZipWrite, NonAsciiNamesGetTheLanguageEncodingFlag) {
  const std::uint32_t h = z.of_zipopen(dir / "u.zip");
  EXPECT_EQ(z.of_importblob(h, "报告/数据.txt", bytes("cn")), 0);
  EXPECT_EQ(z.of_importblob(h, "plain.txt", bytes("en")), 0);
  z.of_setpassword("pw");
  EXPECT_EQ(z.of_importblob(h, "größe.txt", bytes("de")), 0);
  z.of_zipclose(h, "");
  const auto entries = entries_of(dir / "u.zip");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "报告/数据.txt");
  // Bit 11 (0x800) marks the name as UTF-8. It is set for names beyond ASCII only, so "plain.txt"
  // in the same archive must not have it.
  EXPECT_EQ(entries[0].info.flag & 0x800u, 0x800u);
  EXPECT_EQ(entries[1].info.flag & 0x800u, 0u);
  EXPECT_EQ(entries[2].name, "größe.txt");
  // 0x801 is the UTF-8 bit together with the encryption bit 0x001: neither may push out the other.
  EXPECT_EQ(entries[2].info.flag & 0x801u, 0x801u);
}

TEST_F(ZipWrite, FolderTreeWithAnEmptyFolder) {
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "empty");
  write_file(root / "a.txt", "a");
  write_file(root / "sub" / "b.txt", "b");
  const std::uint32_t h = z.of_zipopen(dir / "f.zip");
  // Entry names start below the given root, so "tree/" is in none of them, and the empty folder
  // leaves no entry at all.
  EXPECT_EQ(z.of_importfolder(h, root.string()), 0);
  // A missing root and a missing subfolder both give -1, add nothing and leave the archive open
  // for more.
  EXPECT_EQ(z.of_importfolder(h, (dir.path() / "no-such-folder").string()), -1);
  EXPECT_EQ(z.of_importfolder(h, root.string(), "no-such-sub"), -1);
  z.of_zipclose(h, "");
  EXPECT_EQ(names_of(dir / "f.zip"), (std::set<std::string>{"a.txt", "sub/b.txt"}));

  // A subfolder alone, given with backslashes.
  const std::uint32_t h2 = z.of_zipopen(dir / "s.zip");
  // The name stays relative to the root, not to the subfolder: "sub/b.txt" and not "b.txt".
  EXPECT_EQ(z.of_importfolder(h2, root.string(), "sub"), 0);
  z.of_zipclose(h2, "");
  EXPECT_EQ(names_of(dir / "s.zip"), std::set<std::string>{"sub/b.txt"});
}

TEST_F(ZipWrite, FolderTreeEntersEachLinkedFolderOnce) {
  const fs::path root = dir.path() / "tree";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  write_file(root / "a.txt", "a");
  write_file(root / "sub" / "b.txt", "b");
  write_file(outside / "c.txt", "c");
  fs::create_directory_symlink(root, root / "loop");  // back to the top
  // A link to the folder that holds it. Followed without a record of folders already entered, it
  // would lead to sub/self/self and so on.
  fs::create_directory_symlink(root / "sub", root / "sub" / "self");
  fs::create_directory_symlink(outside, root / "ext1");  // one folder, two links
  fs::create_directory_symlink(outside, root / "ext2");
  fs::create_symlink(root / "a.txt", root / "link.txt");  // a linked file is a file
  const std::uint32_t h = z.of_zipopen(dir / "y.zip");
  EXPECT_EQ(z.of_importfolder(h, root.string()), 0);
  z.of_zipclose(h, "");
  // c.txt is expected under ext1 and not ext2, so this also relies on the walk taking ext1 first.
  EXPECT_EQ(names_of(dir / "y.zip"), (std::set<std::string>{"a.txt", "ext1/c.txt", "link.txt", "sub/b.txt"}));
  // The set above would hide a file added twice under one name; the count does not.
  EXPECT_EQ(entries_of(dir / "y.zip").size(), 4u);
}

TEST_F(ZipWrite, FileThatFailsToReadIsNotReportedAsAdded) {
  // /proc/self/mem opens, but reading it from offset 0 fails (nothing is
  // mapped there): a disk file whose read ends in an error, not at its end.
  const int fd = ::open("/proc/self/mem", O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "no /proc/self/mem";
  ::close(fd);
  const std::uint32_t h = z.of_zipopen(dir / "r.zip");
  // Here -1 does not mean "no entry", as it does for a missing file: the entry was begun before
  // the read failed, and it stays in the archive, cut short.
  EXPECT_EQ(z.of_importfile(h, "/proc/self/mem", "mem"), -1);
  // Repeats the failure with encryption, where the file's CRC is needed before the data.
  z.of_setpassword("pw");
  EXPECT_EQ(z.of_importfile(h, "/proc/self/mem", "mem.pw"), -1);
  EXPECT_EQ(z.of_importblob(h, "after", bytes("after")), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);
  // The short entries were closed, so the archive stays sound.
  EXPECT_EQ(names_of(dir / "r.zip"), (std::set<std::string>{"after", "mem", "mem.pw"}));
  const std::uint32_t r = z.of_unzopen(dir / "r.zip");
  blob out;
  // z still holds "pw", the password under which "after" was written.
  EXPECT_TRUE(z.of_extractblob(r, "after", out));
  EXPECT_EQ(out, bytes("after"));
  z.of_unzclose(r);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipWrite, ArchiveIsNeverAddedToItself) {
  // Read while it is being written, the archive would grow as fast as it is
  // read: it is taken for a file that cannot be opened.
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  write_file(root / "b.txt", "b");
  write_file(root / "c.bin", sample(300000, 41, false));
  const std::string self = (root / "a.zip").string();  // found first by the walk
  const std::uint32_t h = z.of_zipopen(self);
  // Puts an entry in first, so the archive is in use when it is offered to itself.
  EXPECT_EQ(z.of_importblob(h, "x", bytes("x")), 0);
  EXPECT_EQ(z.of_importfile(h, self, "self.zip"), -1);
  // Leaving out the archive itself does not count as a failure: the result is 0, whereas a locked
  // file in the folder makes it -1.
  EXPECT_EQ(z.of_importfolder(h, root.string()), 0);
  EXPECT_EQ(z.of_zipclose(h, ""), 0);
  EXPECT_EQ(names_of(self), (std::set<std::string>{"b.txt", "c.bin", "x"}));
  // Another archive in the same folder is a file like any other.
  const std::uint32_t h2 = z.of_zipopen(dir / "outer.zip");
  // By now a.zip is closed and complete, and it is not the archive being written, so it goes in.
  EXPECT_EQ(z.of_importfolder(h2, root.string()), 0);
  EXPECT_EQ(z.of_zipclose(h2, ""), 0);
  EXPECT_EQ(names_of(dir / "outer.zip"), (std::set<std::string>{"a.zip", "b.txt", "c.bin"}));
}

TEST_F(ZipWrite, LockedFileIsLeftOutOfTheFolder) {
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  write_file(root / "free.txt", "free");
  write_file(root / "locked.txt", "locked");
  const int fd = ::open((root / "locked.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to one opening of the file, so it conflicts with a second opening even
  // within this process. LOCK_NB makes a failed attempt return at once instead of waiting. The
  // descriptor has to stay open until the import is done, as closing it gives up the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // as another program would hold it
  const std::uint32_t h = z.of_zipopen(dir / "l.zip");
  EXPECT_EQ(z.of_importfolder(h, root.string()), -1);  // the walk goes on, but the folder is not all in
  z.of_zipclose(h, "");
  ::close(fd);
  EXPECT_EQ(names_of(dir / "l.zip"), std::set<std::string>{"free.txt"});
}

TEST_F(ZipWrite, ReadOnlyFileKeepsItsAttribute) {
  write_file(dir / "ro.txt", "read only");
  // Done after the content is written, because it takes away the right to write.
  fs::permissions(dir / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  const std::uint32_t h = z.of_zipopen(dir / "r.zip");
  EXPECT_EQ(z.of_importfile(h, dir / "ro.txt", "ro.txt"), 0);
  z.of_zipclose(h, "");
  const auto entries = entries_of(dir / "r.zip");
  ASSERT_EQ(entries.size(), 1u);
  // 0x21 is the archive bit 0x20 plus the read-only bit 0x01. The listing shows the same two as
  // "RA".
  EXPECT_EQ(entries[0].info.external_fa, 0x21u);
  EXPECT_NE(z.of_directory(dir / "r.zip", true).find("\tRA\tN\t"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ZipWrite, OverlongCommentIsCutToWhatReadersFind) {
  std::string comment(70000, 'x');
  // The character has three bytes in UTF-8, so the comment stays 70000 bytes long and the
  // character fills offsets 65512 to 65514. A cut at 65513 would keep one byte of it, so the cut
  // has to move back to 65512.
  comment.replace(65512, 3, "数");  // a character across the limit of 65513 bytes
  const std::uint32_t h = z.of_zipopen(dir / "c.zip");
  z.of_importblob(h, "a", bytes("a"));
  EXPECT_EQ(z.of_zipclose(h, comment), 0);
  // Python's zipfile is a reader independent of the library. Its comment is a bytes object, so len
  // counts bytes and not characters.
  const RunResult r = run("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).comment))\" " +
                          quote(dir / "c.zip"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "65512\n");
  const std::uint32_t u = z.of_unzopen(dir / "c.zip");
  ASSERT_NE(u, 0u);
  // The library's own reader hands out the first 500 bytes only, however long the stored comment
  // is.
  EXPECT_EQ(z.of_unzgetglobalcomment(u), std::string(500, 'x'));
  z.of_unzclose(u);
  EXPECT_TRUE(rec.calls().empty());
}

// 8 threads with 10 rounds each make 80 archives. Every path holds both the thread and the round,
// so no two rounds share a file.
TEST_F(ZipWrite, ArchivesOnManyThreadsAtOnce) {
  constexpr int kThreads = 8, kRounds = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. The
    // captured references stay valid because all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      n_zlib z;  // one object per thread
      for (int r = 0; r < kRounds; ++r) {
        const std::string path = dir / ("t" + std::to_string(t) + "_" + std::to_string(r) + ".zip");
        // Seeds are distinct, since the round stays below 100: thread 7 in round 9 gets seed 709
        // and 20709 bytes. Data of another thread would therefore not compare equal.
        const blob data = sample(20000 + t * 100 + r, static_cast<std::uint32_t>(t * 100 + r), r % 2 == 0);
        // A step of 3 against the step of 2 for the kind of data mixes the cases: round 0 is text
        // with "pw", round 3 is random bytes with "pw".
        z.of_setpassword(r % 3 == 0 ? "pw" : "");
        const std::uint32_t w = z.of_zipopen(path);
        // Counted in an atomic and checked after the join. A round adds at most two: one for
        // writing and one for reading back.
        if (w == 0 || z.of_importblob(w, "d.bin", data) != 0 || z.of_zipclose(w, "") != 0) ++failures;
        const std::uint32_t u = z.of_unzopen(path);
        blob out;
        if (u == 0 || !z.of_extractblob(u, "d.bin", out) || out != data || z.of_unzclose(u) != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(rec.calls().empty());
}

}  // namespace
