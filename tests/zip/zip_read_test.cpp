// Reading and extraction: walking, locating, comments, passwords, and archives
// that are damaged or hostile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_handles.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;
using platform::Icon;

class ZipRead : public ::testing::Test {
 protected:
  // An archive written by this class, entries by name and bytes.
  std::string our_zip(const std::vector<std::pair<std::string, blob>>& entries, const std::string& comment = "",
                      const std::string& password = "") {
    // Each call replaces ours.zip, so a test that needs an earlier archive must read its bytes
    // first or be done with its handle.
    const std::string path = dir / "ours.zip";
    // A separate object, hiding the fixture's z, so the password used for writing does not become
    // the password used for reading. Tests for missing passwords depend on that.
    n_zlib z;
    z.of_setpassword(password);
    const std::uint32_t h = z.of_zipopen(path);
    EXPECT_NE(h, 0u);
    for (const auto& [name, data] : entries) EXPECT_EQ(z.of_importblob(h, name, data), 0);
    EXPECT_EQ(z.of_zipclose(h, comment), 0);
    return path;
  }
  // break_central counts entries from 1 and spoils the directory signature of that one; 0 spoils
  // none.
  std::string fake_zip(const std::vector<FakeEntry>& entries, const std::string& comment = "", int break_central = 0) {
    const std::string path = dir / "fake.zip";
    write_file(path, make_zip(entries, comment, break_central));
    return path;
  }
  // Checks for exactly one message and then clears the recorder, so the next check starts from
  // none. It also proves that calls made since the last check stayed silent. A wrong count ends
  // only this helper, leaves the recorder as it is and lets the calling test run on.
  void expect_one_message(const std::string& title, const std::string& text) {
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, title);
    EXPECT_EQ(calls[0].text, text);
    EXPECT_EQ(calls[0].icon, Icon::StopSign);
    rec.recorder().clear();
  }

  // Members are destroyed in reverse order: z first, then the recorder, and the folder last, when
  // nothing above it needs its files.
  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

TEST_F(ZipRead, OpenFailsWithMessageForMissingOrGarbageFile) {
  write_file(dir / "garbage.zip", sample(5000, 1, false));
  write_file(dir / "empty.zip", blob{});
  // The three causes cannot be told apart by the caller: each gives handle 0 and the same text.
  for (const std::string& path : {dir / "missing.zip", dir / "garbage.zip", dir / "empty.zip"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(z.of_unzopen(path), 0u);
    expect_one_message("ZLib Error in of_unzOpen", "The zip file is invalid or can't be found!");
  }
}

// Three entries take one call for the first and two for the next ones; the fourth call gives -100.
// Reaching the end is a normal result and raises no message, unlike the parameter errors in the
// next test.
TEST_F(ZipRead, WalkOfThreeEntriesGivesZeroZeroZeroThenEndSilently) {
  const auto path = our_zip({{"a.txt", bytes("a")}, {"b.txt", bytes("bb")}, {"c.txt", bytes("ccc")}});
  std::string windows_path = path;  // backslashes separate folders as slashes do
  std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
  const std::uint32_t h = z.of_unzopen(windows_path);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(z.of_unzgotofirstfile(h), 0);
  EXPECT_EQ(z.of_unzgotonextfile(h), 0);
  EXPECT_EQ(z.of_unzgotonextfile(h), 0);
  EXPECT_EQ(z.of_unzgotonextfile(h), -100);
  EXPECT_TRUE(rec.calls().empty());
  EXPECT_EQ(z.of_unzclose(h), 0);
}

TEST_F(ZipRead, BadHandlesAreParameterErrorsWithTheWalkMessages) {
  EXPECT_EQ(z.of_unzgotofirstfile(0), -102);
  expect_one_message("ZLib Error in of_unzGotoFirstFile", "Parameter Error!");
  EXPECT_EQ(z.of_unzgotonextfile(12345678), -102);
  expect_one_message("ZLib Error in of_unzGotoNextFile", "Parameter Error!");
  EXPECT_EQ(z.of_unzclose(0), -102);
  // With no archive to read from, the 500-blank buffer comes back as it was filled, not as an
  // empty string.
  EXPECT_EQ(z.of_unzgetglobalcomment(0), std::string(500, ' '));
  // A writing handle is not a reading handle.
  const std::uint32_t w = z.of_zipopen(dir / "w.zip");
  // The refused close must leave the writer open, since of_zipclose on the same handle still
  // succeeds on the next line.
  EXPECT_EQ(z.of_unzclose(w), -102);
  EXPECT_EQ(z.of_zipclose(w, ""), 0);
  EXPECT_EQ(z.of_unzclose(w), -102);  // closed handles stay dead
  // The two walk messages were cleared above, so this shows that of_unzclose and
  // of_unzgetglobalcomment report bad handles by their result alone.
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipRead, LocateIgnoresCaseButNotTheSeparator) {
  const auto path = our_zip({{"readme.txt", bytes("read me")}, {"docs/a.txt", bytes("in docs")}});
  const std::uint32_t h = z.of_unzopen(path);
  blob out;
  EXPECT_TRUE(z.of_extractblob(h, "README.TXT", out));
  EXPECT_EQ(out, bytes("read me"));
  EXPECT_TRUE(z.of_extractblob(h, "DOCS/A.TXT", out));
  EXPECT_EQ(out, bytes("in docs"));
  // A marker value: a failed extraction must not clear or partly overwrite the caller's blob.
  // Other tests use the same marker.
  out = bytes("kept");
  EXPECT_FALSE(z.of_extractblob(h, "docs\\a.txt", out));
  EXPECT_EQ(out, bytes("kept"));
  expect_one_message("ZLib Error in of_ExtractBlob", "Unable to locate file 'docs\\a.txt' within archive!");
  EXPECT_FALSE(z.of_extractfile(h, dir / "x.txt", "docs\\a.txt"));
  expect_one_message("ZLib Error in of_ExtractFile", "Unable to locate file 'docs\\a.txt' within archive!");
  EXPECT_TRUE(z.of_extractfile(h, dir / "x.txt", "Docs/A.txt"));
  EXPECT_EQ(read_file(dir / "x.txt"), bytes("in docs"));
  z.of_unzclose(h);
}

TEST_F(ZipRead, EmptyNameExtractsTheCurrentEntry) {
  const auto path = our_zip({{"one", bytes("1")}, {"two", bytes("22")}});
  const std::uint32_t h = z.of_unzopen(path);
  blob out;
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  // Moves to "two", so that the bytes "22" prove the current entry was taken and not simply the
  // first.
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  EXPECT_TRUE(z.of_extractblob(h, "", out));
  EXPECT_EQ(out, bytes("22"));
  EXPECT_TRUE(z.of_extractfile(h, dir / "cur", ""));
  EXPECT_EQ(read_file(dir / "cur"), bytes("22"));
  // A located entry stays current.
  EXPECT_TRUE(z.of_extractblob(h, "ONE", out));
  // "ONE" found the first entry and made it current, so the empty name now gives "1" where it gave
  // "22" before.
  EXPECT_TRUE(z.of_extractblob(h, "", out));
  EXPECT_EQ(out, bytes("1"));
  z.of_unzclose(h);
}

TEST_F(ZipRead, EmptyEntriesGiveEmptyBlobAndEmptyFile) {
  const auto path = our_zip({{"empty", blob{}}});
  const std::uint32_t h = z.of_unzopen(path);
  blob out = bytes("old");
  EXPECT_TRUE(z.of_extractblob(h, "empty", out));
  EXPECT_TRUE(out.empty());
  // The old contents must go: extracting zero bytes still has to truncate an existing file.
  write_file(dir / "e.out", "old contents");
  EXPECT_TRUE(z.of_extractfile(h, dir / "e.out", "empty"));
  EXPECT_TRUE(read_file(dir / "e.out").empty());
  EXPECT_TRUE(rec.calls().empty());
  z.of_unzclose(h);
}

TEST_F(ZipRead, GlobalCommentIsCutAtFiveHundredBytes) {
  {
    const std::uint32_t h = z.of_unzopen(our_zip({{"a", bytes("a")}}));
    EXPECT_EQ(z.of_unzgetglobalcomment(h), "");
    z.of_unzclose(h);
  }
  std::string long_comment;
  for (int i = 0; i < 600; ++i) long_comment += static_cast<char>('a' + i % 26);
  const std::uint32_t h = z.of_unzopen(our_zip({{"a", bytes("a")}}, long_comment));
  // The comment has 600 bytes, of which the first 500 come back; the rest is dropped without an
  // error.
  EXPECT_EQ(z.of_unzgetglobalcomment(h), long_comment.substr(0, 500));
  z.of_unzclose(h);
  const std::uint32_t h2 = z.of_unzopen(our_zip({{"a", bytes("a")}}, "short comment"));
  EXPECT_EQ(z.of_unzgetglobalcomment(h2), "short comment");
  z.of_unzclose(h2);
  // A character that the cut at 500 bytes would split is left out whole.
  const std::uint32_t h3 = z.of_unzopen(our_zip({{"a", bytes("a")}}, std::string(499, 'c') + "数据"));
  EXPECT_EQ(z.of_unzgetglobalcomment(h3), std::string(499, 'c'));
  z.of_unzclose(h3);
}

TEST_F(ZipRead, GlobalCommentCutOffByTheFileEndKeepsWhatWasRead) {
  // The end record claims 20 bytes of comment; the file holds 7 of them. The
  // library's read fails after copying those 7 over the start of the blanks.
  blob zip = make_zip({FakeEntry{"a", bytes("a")}}, "partial");
  // Steps back over the 7 comment bytes and the 22 fixed bytes to the start of the end record; the
  // comment length is at offset 20 in it.
  put16(zip, zip.size() - 7 - 22 + 20, 20);
  write_file(dir / "c.zip", zip);
  const std::uint32_t h = z.of_unzopen(dir / "c.zip");
  ASSERT_NE(h, 0u);
  // 7 bytes read and 493 blanks left over make up the buffer of 500.
  EXPECT_EQ(z.of_unzgetglobalcomment(h), "partial" + std::string(493, ' '));
  z.of_unzclose(h);
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(ZipRead, EncryptedEntryNeedsAPassword) {
  const auto path = our_zip({{"secret.txt", bytes("hidden text")}}, "", "pw");
  const std::uint32_t h = z.of_unzopen(path);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  EXPECT_TRUE(z.of_currentfilehaspassword(h));
  blob out;
  EXPECT_FALSE(z.of_extractblob(h, "", out));
  // The message quotes the name argument as given, which is empty here because the current entry
  // was asked for.
  expect_one_message("ZLib Error in of_ExtractBlob", "The file '' requires a password!");
  EXPECT_FALSE(z.of_extractfile(h, dir / "o.txt", "secret.txt"));
  // For a file the message quotes the output path, not the name of the entry.
  expect_one_message("ZLib Error in of_ExtractFile", "The file '" + (dir / "o.txt") + "' requires a password!");
  z.of_setpassword("pw");
  EXPECT_TRUE(z.of_extractblob(h, "secret.txt", out));
  EXPECT_EQ(out, bytes("hidden text"));
  EXPECT_TRUE(z.of_extractfile(h, dir / "o.txt", "secret.txt"));
  EXPECT_EQ(read_file(dir / "o.txt"), bytes("hidden text"));
  EXPECT_TRUE(rec.calls().empty());
  z.of_unzclose(h);
}

TEST_F(ZipRead, WrongPasswordFailsInsteadOfDeliveringGarbage) {
  const blob data = sample(100000, 7, true);
  const auto path = our_zip({{"s.bin", data}}, "", "right");
  const std::uint32_t h = z.of_unzopen(path);
  z.of_setpassword("wrong");
  blob out = bytes("kept");
  EXPECT_FALSE(z.of_extractblob(h, "s.bin", out));
  EXPECT_EQ(out, bytes("kept"));
  // A failed read is silent for a blob, while the file version below reports it. The check has to
  // come before that call.
  EXPECT_TRUE(rec.calls().empty());
  EXPECT_FALSE(z.of_extractfile(h, dir / "s.out", "s.bin"));
  expect_one_message("ZLib Error in of_ExtractFile", "Error extracting file 's.bin' within archive!");
  EXPECT_FALSE(fs::exists(dir / "s.out"));  // a failed extraction leaves no file behind
  // The entry stays open after a failed first read; reading it goes on failing.
  blob chunk;
  // The entry is still open from the failed extraction, which is why it can be read here without
  // being opened and has to be closed afterwards.
  EXPECT_EQ(z.of_unzreadcurrentfile(h, chunk, 10), n_zlib::z_data_error);
  EXPECT_EQ(z.of_unzclosecurrentfile(h), 0);
  z.of_unzclose(h);
}

TEST_F(ZipRead, UnencryptedEntryOpensWithAPasswordSet) {
  const auto path = our_zip({{"plain.txt", bytes("plain")}});
  const std::uint32_t h = z.of_unzopen(path);
  // Callers may leave a password set while they go through an archive with mixed entries; it is
  // ignored for those that are not encrypted.
  z.of_setpassword("any");
  blob out;
  EXPECT_TRUE(z.of_extractblob(h, "plain.txt", out));
  EXPECT_EQ(out, bytes("plain"));
  EXPECT_TRUE(z.of_extractfile(h, dir / "p", "plain.txt"));
  EXPECT_EQ(read_file(dir / "p"), bytes("plain"));
  z.of_unzclose(h);
}

// Null and empty are different passwords. With the empty default, an encrypted entry gives
// "requires a password!". With null that check is passed over and the opening itself fails:
// silently for a blob, with another message for a file.
TEST_F(ZipRead, NullPasswordComesBackAndSkipsThePasswordMessage) {
  EXPECT_EQ(z.of_getpassword(), std::optional<std::string>(""));
  z.of_setpassword(std::nullopt);
  EXPECT_EQ(z.of_getpassword(), std::nullopt);
  // Writes the encrypted archive through an object of its own, so that z keeps its null password.
  const auto path = [&] {
    n_zlib w;
    w.of_setpassword("pw");
    const std::uint32_t h = w.of_zipopen(dir / "n.zip");
    w.of_importblob(h, "s", bytes("data"));
    w.of_zipclose(h, "");
    return dir / "n.zip";
  }();
  const std::uint32_t h = z.of_unzopen(path);
  blob out = bytes("kept");
  EXPECT_FALSE(z.of_extractblob(h, "s", out));
  EXPECT_TRUE(rec.calls().empty());
  EXPECT_FALSE(z.of_extractfile(h, dir / "s", "s"));
  expect_one_message("ZLib Error in of_ExtractFile", "Error opening password protected file 's' within archive!");
  z.of_setpassword("pw");
  EXPECT_EQ(z.of_getpassword(), std::optional<std::string>("pw"));
  EXPECT_TRUE(z.of_extractblob(h, "s", out));
  EXPECT_EQ(out, bytes("data"));
  z.of_unzclose(h);
}

TEST_F(ZipRead, OutputFileInMissingFolderCannotBeOpened) {
  const std::uint32_t h = z.of_unzopen(our_zip({{"a", bytes("a")}}));
  EXPECT_FALSE(z.of_extractfile(h, dir / "no/such/folder/a", "a"));
  expect_one_message("ZLib Error in of_ExtractFile", "Unable to open the output file!");
  // The result is not checked, so the test holds whether or not the failed extraction left the
  // entry open.
  z.of_unzclosecurrentfile(h);
  z.of_unzclose(h);
}

TEST_F(ZipRead, ReadCurrentFileFillsAFixedSizeBlob) {
  const std::uint32_t h = z.of_unzopen(our_zip({{"a", bytes("hello")}}));
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  // Opens the entry through the lower layer, because of_unzreadcurrentfile needs an open entry and
  // the extract calls would open, read and close it themselves.
  ASSERT_EQ(compression::zipbind::unzopencurrentfile(h), 0);
  blob out;
  // The result is a status, 0 for success, and not the number of bytes read. "hello" fills 5 of
  // the 8 bytes and 3 blanks follow, so the caller cannot see from the blob where the data ended.
  EXPECT_EQ(z.of_unzreadcurrentfile(h, out, 8), 0);
  EXPECT_EQ(out, bytes("hello   "));  // blanks where nothing was read
  EXPECT_EQ(z.of_unzclosecurrentfile(h), 0);
  // Closing and opening again starts at the first byte; without it the second read would carry on
  // after "hello".
  ASSERT_EQ(compression::zipbind::unzopencurrentfile(h), 0);
  EXPECT_EQ(z.of_unzreadcurrentfile(h, out, 3), 0);
  EXPECT_EQ(out, bytes("hel"));  // never grows past its size
  z.of_unzclosecurrentfile(h);
  z.of_unzclose(h);
}

// ---- damaged and hostile archives ----

struct HostileCase {
  // Label of the case, also turned into the test's name, so it must stay distinct after every
  // character that is not a letter or digit has become an underscore.
  const char* what;
  // Size to record in the headers; a negative value stands for the true one.
  std::int64_t uncompressed_size;
  // CRC to record, negative for the true one. The 64-bit type keeps the real CRC 0xFFFFFFFF apart
  // from -1.
  std::int64_t crc;
  // Damages the compressed bytes while size and CRC in the headers stay true.
  bool flip_data;
};

class ZipHostile : public ZipRead, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ZipHostile, ExtractionFailsCleanly) {
  const HostileCase& c = GetParam();
  // A deflated entry made by zlib itself, then its header fields bent.
  const blob plain = sample(50000, 3, true);
  // compressBound gives the upper limit for the output, so a single deflate call with Z_FINISH can
  // reach the end of the stream.
  blob deflated(compressBound(plain.size()));
  z_stream zs{};
  // Negative window bits make a raw deflate stream without zlib's header and trailer, the form a
  // zip entry holds.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = deflated.data();
  zs.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  // XOR with a value other than 0 is sure to change the byte. The middle lies inside the stream,
  // so the start still looks right.
  if (c.flip_data) deflated[deflated.size() / 2] ^= 0x55;

  FakeEntry e{"e.bin", deflated};
  e.method = 8;
  // Must be set even for the true size: make_zip would otherwise record the length of the stored
  // bytes, here the compressed ones.
  e.uncompressed_size = c.uncompressed_size >= 0 ? c.uncompressed_size : plain.size();
  e.crc = c.crc >= 0 ? c.crc : static_cast<std::int64_t>(::crc32(0, plain.data(), plain.size()));
  const auto path = fake_zip({e});

  // Runs with and without a password set, since an entry that is not encrypted can be opened
  // either way and must fail both times.
  for (const std::string& password : std::vector<std::string>{"", "pw"}) {
    SCOPED_TRACE(password);
    z.of_setpassword(password);
    const std::uint32_t h = z.of_unzopen(path);
    ASSERT_NE(h, 0u);
    blob out = bytes("kept");
    EXPECT_FALSE(z.of_extractblob(h, "e.bin", out)) << c.what;
    EXPECT_EQ(out, bytes("kept"));
    // The messages are not part of this test. They are cleared so that they do not pile up over
    // the rounds.
    rec.recorder().clear();
    EXPECT_FALSE(z.of_extractfile(h, dir / "e.out", "e.bin")) << c.what;
    rec.recorder().clear();
    z.of_unzclose(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipHostile,
                         ::testing::Values(HostileCase{"claims 4 GB", 0xFFFFFFF0ll, -1, false},
                                           HostileCase{"claims more than it holds", 50001, -1, false},
                                           HostileCase{"claims less than it holds", 49999, -1, false},
                                           HostileCase{"wrong CRC", -1, 0x12345678, false},
                                           HostileCase{"damaged data", -1, -1, true}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "claims 4 GB" becomes "claims_4_GB".
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(ZipRead, TruncatedArchiveNeverCrashes) {
  const blob good = read_file(our_zip({{"a.txt", sample(20000, 5, true)}, {"b.bin", sample(20000, 6, false)}}));
  // The cuts take off the last byte of the end record, then the whole 22-byte end record with 8
  // bytes before it, then half the file; the last two leave as much as a bare local header and as
  // a signature.
  for (std::size_t cut : {good.size() - 1, good.size() - 30, good.size() / 2, std::size_t{30}, std::size_t{4}}) {
    SCOPED_TRACE(cut);
    write_file(dir / "cut.zip", blob(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    const std::uint32_t h = z.of_unzopen(dir / "cut.zip");
    // Either outcome of the open is accepted, and the extraction results are ignored: the test is
    // only that the calls return.
    if (h != 0) {
      blob out;
      z.of_extractblob(h, "a.txt", out);
      z.of_extractfile(h, dir / "o", "b.bin");
      z.of_unzclose(h);
    }
    rec.recorder().clear();
  }
  // Data cut short inside the entry while the directory survives.
  blob zip = read_file(our_zip({{"a.txt", sample(20000, 5, true)}}));
  const std::uint32_t cd = central_offset(zip);
  // Keeps the first 40 bytes and, straight after them, the directory with the end record. The
  // local header and the name "a.txt" take 30 + 5 bytes, so at most 5 bytes of the data remain,
  // while the directory still records the full compressed size.
  blob shortened(40 + (zip.size() - cd));
  std::copy(zip.begin(), zip.begin() + 40, shortened.begin());
  std::copy(zip.begin() + cd, zip.end(), shortened.begin() + 40);
  // The end record is the last 22 bytes, as there is no comment, and the directory offset is at 16
  // in it. Without this patch the archive would not open, and the extraction would not be reached.
  put32(shortened, shortened.size() - 22 + 16, 40);  // the directory now starts at 40
  write_file(dir / "short.zip", shortened);
  const std::uint32_t h = z.of_unzopen(dir / "short.zip");
  ASSERT_NE(h, 0u);
  blob out;
  EXPECT_FALSE(z.of_extractblob(h, "a.txt", out));
  EXPECT_FALSE(z.of_extractfile(h, dir / "o", "a.txt"));
  z.of_unzclose(h);
}

TEST_F(ZipRead, SeveralArchivesOpenAtOnce) {
  std::vector<std::uint32_t> handles;
  for (int i = 0; i < 5; ++i) {
    const std::string path = dir / ("m" + std::to_string(i) + ".zip");
    const std::uint32_t w = z.of_zipopen(path);
    z.of_importblob(w, "n.txt", bytes("archive " + std::to_string(i)));
    z.of_zipclose(w, "");
    handles.push_back(z.of_unzopen(path));
  }
  // Goes backwards, so that a handle which wrongly stood for the archive opened last would deliver
  // the wrong text.
  for (int i = 4; i >= 0; --i) {
    blob out;
    // It is destroyed at the end of each round, yet the handles must still close with 0 below: an
    // object's end does not close archives.
    n_zlib other;  // handles are not tied to one object
    EXPECT_TRUE(other.of_extractblob(handles[i], "n.txt", out));
    EXPECT_EQ(out, bytes("archive " + std::to_string(i)));
  }
  for (auto h : handles) EXPECT_EQ(z.of_unzclose(h), 0);
}

}  // namespace

namespace {

// One way of bending the headers of an encrypted entry; a case with 0 in a field leaves that part
// alone.
struct BentCase {
  const char* what;
  std::int64_t size_delta;  // added to the recorded uncompressed size
  std::uint32_t size_set;   // when not 0, the recorded size
  std::uint32_t crc_xor;    // applied to the recorded CRC (low bits keep the check byte)
};

// The password is right throughout, so only the size and CRC checks can turn these archives down.
TEST_F(ZipRead, EncryptedEntriesWithBentHeadersFail) {
  const blob data = sample(60000, 8, true);
  const blob good = read_file(our_zip({{"e.txt", data}}, "", "pw"));
  const std::vector<BentCase> cases = {
      {"one byte more recorded", 1, 0, 0},
      {"one byte less recorded", -1, 0, 0},
      {"4 GB recorded", 0, 0xFFFFFFF0u, 0},
      {"CRC differs", 0, 0, 0x000000FFu},
  };
  z.of_setpassword("pw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    blob bent = good;
    const std::uint32_t cd = central_offset(bent);
    // Size and CRC are each recorded twice, in the local header at 22 and 14 and in the central
    // record at 24 and 16. Both copies get the same value, so the failure cannot come from a
    // mismatch between the headers. The local offsets hold because the only entry starts at byte
    // 0.
    for (const std::size_t at : {std::size_t{22}, std::size_t{cd} + 24}) {  // local, central size
      // With 60000 recorded, a delta of -1 gives 59999; size_set replaces the size outright.
      const std::uint32_t size = c.size_set ? c.size_set : static_cast<std::uint32_t>(get32(bent, at) + c.size_delta);
      put32(bent, at, size);
    }
    for (const std::size_t at : {std::size_t{14}, std::size_t{cd} + 16}) put32(bent, at, get32(bent, at) ^ c.crc_xor);
    write_file(dir / "bent.zip", bent);
    const std::uint32_t h = z.of_unzopen(dir / "bent.zip");
    ASSERT_NE(h, 0u);
    blob out = bytes("kept");
    EXPECT_FALSE(z.of_extractblob(h, "e.txt", out));
    EXPECT_EQ(out, bytes("kept"));
    EXPECT_FALSE(z.of_extractfile(h, dir / "e.out", "e.txt"));
    // One message for two failed calls: the blob extraction before it was silent.
    expect_one_message("ZLib Error in of_ExtractFile", "Error extracting file 'e.txt' within archive!");
    z.of_unzclose(h);
  }
  // Unbent, the same archive extracts.
  write_file(dir / "good.zip", good);
  const std::uint32_t h = z.of_unzopen(dir / "good.zip");
  blob out;
  EXPECT_TRUE(z.of_extractblob(h, "e.txt", out));
  EXPECT_EQ(out, data);
  z.of_unzclose(h);
}

}  // namespace

namespace {

// Archives with random bytes changed or cut off: every call must come back,
// nothing may be written outside a buffer (the sanitizer build checks), no
// handle may be left open, and an extraction that reports success must
// deliver the entry's true bytes (the CRC and size checks see to that).
TEST_F(ZipRead, MutatedArchivesNeverCrashOrLie) {
  // A map is walked in key order, so the entries are stored as a.txt, bin/b.dat, e and
  // secret/c.txt. Between them they cover text, random, encrypted and empty data.
  const std::map<std::string, blob> content = {
      {"a.txt", sample(3000, 31, true)},
      {"bin/b.dat", sample(2000, 32, false)},
      {"secret/c.txt", sample(2500, 33, true)},
      {"e", blob{}},
  };
  std::string path;
  {
    n_zlib w;
    path = dir / "base.zip";
    const std::uint32_t h = w.of_zipopen(path);
    for (const auto& [name, data] : content) {
      // Changes the password between entries of one archive, so that only those under secret/ are
      // encrypted.
      w.of_setpassword(name.rfind("secret/", 0) == 0 ? "pw" : "");
      w.of_importblob(h, name, data);
    }
    w.of_zipclose(h, "mutants");
  }
  const blob base = read_file(path);
  // The fixed seed makes the mutants repeatable: a round number in a failure leads back to the
  // same changes as long as the base archive has the same bytes.
  std::mt19937 rng(4242);
  // Handles open before the rounds; the same count at the end proves that neither the successful
  // nor the failed opens leave one behind.
  const std::size_t open_before = compression::zip_handles::Table::instance().size();
  int successes = 0;
  // QUILL_ZIP_MUTANTS runs more rounds for a longer search.
  const char* env = std::getenv("QUILL_ZIP_MUTANTS");
  // The variable can only raise the number. A text that is no number reads as 0 and leaves 400
  // rounds.
  const int rounds = env ? std::max(400, std::atoi(env)) : 400;
  for (int round = 0; round < rounds; ++round) {
    blob m = base;
    // Every tenth round cuts the archive instead, 40 of 400. The remainder is below the size, so
    // at least one byte goes, and the file may become empty.
    if (round % 10 == 9) {
      m.resize(rng() % m.size());
    } else {
      const int flips = 1 + static_cast<int>(rng() % 4);
      // The mask runs from 1 to 255 and is never 0, so each single change really alters its byte.
      for (int f = 0; f < flips; ++f) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    }
    const std::string mpath = dir / "mutant.zip";
    write_file(mpath, m);
    n_zlib r;
    r.of_setpassword("pw");
    r.of_directory(mpath, true);
    const std::uint32_t h = r.of_unzopen(mpath);
    if (h != 0) {
      r.of_unzgetglobalcomment(h);
      // Stops after 10 entries although the base holds 4, so that a damaged directory cannot keep
      // the walk going. The results are ignored, because a changed name no longer tells which data
      // to expect.
      for (int rc = r.of_unzgotofirstfile(h), n = 0; rc == 0 && n < 10; rc = r.of_unzgotonextfile(h), ++n) {
        blob out;
        r.of_currentfilehaspassword(h);
        r.of_extractblob(h, "", out);
      }
      for (const auto& [name, data] : content) {
        blob out;
        // Failure is allowed in any round; success with other bytes than the original is not.
        if (r.of_extractblob(h, name, out)) {
          EXPECT_EQ(out, data) << "round " << round << " " << name;
          ++successes;
        }
        if (r.of_extractfile(h, dir / "m.out", name)) {
          EXPECT_EQ(read_file(dir / "m.out"), data) << "round " << round << " " << name;
        }
      }
      r.of_unzclose(h);
    }
    rec.recorder().clear();
  }
  EXPECT_EQ(compression::zip_handles::Table::instance().size(), open_before);
  EXPECT_GT(successes, 100);  // most mutants still hold intact entries
}

}  // namespace
