// Entries whose sizes are in a Zip64 extra field, entries that claim more
// than their data can yield, and what extraction costs for them.
#include <gtest/gtest.h>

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

// Tests here build archives field by field with make_zip, then read them through z. Recorded
// messages add up over a test, so loops check that there are none or clear them.
class Zip64 : public ::testing::Test {
 protected:
  // Without a name, each call writes the same z64.zip, so a loop must close its handle before it
  // builds the next archive.
  std::string fake(const std::vector<FakeEntry>& entries, const std::string& name = "z64.zip") {
    const std::string path = dir / name;
    write_file(path, make_zip(entries));
    return path;
  }

  // The sizes as the 32-bit call reports them, with its result code. They cannot show a size
  // beyond 0xFFFFFFFF.
  struct Sizes {
    int rc = 0;
    std::uint32_t usize = 0, csize = 0;
  };
  // Describes the entry on which the handle stands, so a positioning call must come first.
  // Everything but the two sizes is dropped.
  Sizes sizes(std::uint32_t h) {
    Sizes s;
    std::string full, name, path;
    platform::DateTime dt;
    bool pw, ro, hid, sys, sub, arc;
    s.rc = z.of_unzgetcurrentfileinfo(h, full, name, path, s.usize, s.csize, dt, pw, ro, hid, sys, sub, arc);
    return s;
  }

  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
};

// `data` holds the compressed bytes, so the defaults that FakeEntry takes from it would be wrong
// for the plain size and the CRC, and both are set from `plain`. compressed_size stays -1, because
// there the length of `data` is the right value.
FakeEntry deflated_entry(const std::string& name, const blob& plain) {
  FakeEntry e{name, deflate_raw(plain)};
  e.method = 8;
  e.uncompressed_size = static_cast<std::int64_t>(plain.size());
  e.crc = crc_of(plain);
  return e;
}

TEST_F(Zip64, SizesInTheZip64FieldAreListedWalkedAndExtracted) {
  const blob raw = sample(30000, 11, false);
  const blob text = sample(90000, 12, true);
  FakeEntry stored{"stored.bin", raw};
  stored.zip64 = true;
  FakeEntry deflated = deflated_entry("deflated.txt", text);
  deflated.zip64 = true;
  // Taken from the data and not written as a number, since it depends on how well zlib compresses
  // them.
  const std::size_t text_csize = deflated.data.size();
  // A plain entry behind each: reading past an entry's end would run into it.
  const std::string path =
      fake({stored, FakeEntry{"after1.txt", bytes("one")}, deflated, FakeEntry{"after2.txt", bytes("two")}});

  const std::uint32_t h = z.of_unzopen(path);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  Sizes s = sizes(h);
  // Must be 30000. The header's own fields hold 0xFFFFFFFF, which would appear here if the extra
  // field were not read.
  EXPECT_EQ(s.usize, raw.size());
  EXPECT_EQ(s.csize, raw.size());
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  // The first step reaches after1.txt and this one deflated.txt.
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  s = sizes(h);
  EXPECT_EQ(s.usize, text.size());
  EXPECT_EQ(s.csize, text_csize);
  ASSERT_EQ(z.of_unzgotonextfile(h), 0);
  // The end comes right after the fourth entry, so the extra fields did not throw the walk off.
  EXPECT_EQ(z.of_unzgotonextfile(h), -100);

  const std::pair<std::string, blob> expected[] = {
      {"stored.bin", raw}, {"after1.txt", bytes("one")}, {"deflated.txt", text}, {"after2.txt", bytes("two")}};
  // None of the entries is encrypted, so a password that happens to be set must not change what is
  // extracted.
  for (const std::string& password : {std::string(), std::string("set")}) {
    SCOPED_TRACE("password '" + password + "'");
    z.of_setpassword(password);
    for (const auto& [name, data] : expected) {
      blob out;
      EXPECT_TRUE(z.of_extractblob(h, name, out)) << name;
      EXPECT_EQ(out, data) << name;
      // The same output file serves every entry. The three bytes of after2.txt follow the 90000 of
      // deflated.txt, so this also shows that extraction leaves no remainder of a longer file.
      const std::string file = dir / "x.out";
      EXPECT_TRUE(z.of_extractfile(h, file, name)) << name;
      EXPECT_EQ(read_file(file), data) << name;
    }
  }
  // The entry-level calls read the real size too.
  z.of_setpassword("");
  ASSERT_EQ(compression::zipbind::unzlocatefile(h, "stored.bin", 2), 0);
  ASSERT_EQ(compression::zipbind::unzopencurrentfile(h), 0);
  blob out;
  // Asks for exactly the entry's 30000 bytes. The result is a status, 0 for success, and not the
  // number of bytes read.
  EXPECT_EQ(z.of_unzreadcurrentfile(h, out, static_cast<std::uint32_t>(raw.size())), 0);
  EXPECT_EQ(out, raw);
  EXPECT_EQ(z.of_unzclosecurrentfile(h), 0);
  z.of_unzclose(h);

  const std::string listing = z.of_directory(path, true);
  EXPECT_NE(listing.find("stored.bin\t"), std::string::npos);
  EXPECT_NE(listing.find("\t30000\t1\t30000\t"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\t90000\t"), std::string::npos) << listing;
  // 4294967295 is 0xFFFFFFFF in decimal, the filler of the header's own size fields. It must not
  // reach the listing.
  EXPECT_EQ(listing.find("4294967295"), std::string::npos) << listing;
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(Zip64, AnOffsetInTheZip64FieldFindsTheLocalHeader) {
  const blob text = sample(40000, 14, true);
  const blob raw = sample(5000, 15, false);
  // A Zip64 field holds only the values whose own fields are filled with 0xFFFFFFFF, in a fixed
  // order. The offset thus comes first when it is alone, but behind two sizes of 8 bytes each when
  // they are there too.
  struct Case {
    const char* what;
    bool sizes_too;
  };
  for (const Case c : {Case{"offset alone", false}, Case{"sizes and offset", true}}) {
    SCOPED_TRACE(c.what);
    FakeEntry first{"first.bin", raw};
    FakeEntry deflated = deflated_entry("deflated.txt", text);
    FakeEntry stored{"stored.bin", raw};
    // Goes through pointers so that the entries themselves change and not copies of them.
    for (FakeEntry* e : {&first, &deflated, &stored}) {
      e->zip64_offset = true;
      e->zip64 = c.sizes_too;
    }
    const std::string path = fake({first, deflated, stored});
    const std::uint32_t h = z.of_unzopen(path);
    // Not the order in the archive, so each extraction has to find its entry by its own offset.
    // first.bin covers offset 0, which is a valid position.
    const std::pair<std::string, blob> expected[] = {{"deflated.txt", text}, {"stored.bin", raw}, {"first.bin", raw}};
    for (const std::string& password : {std::string(), std::string("set")}) {
      z.of_setpassword(password);
      for (const auto& [name, data] : expected) {
        blob out;
        EXPECT_TRUE(z.of_extractblob(h, name, out)) << name;
        EXPECT_EQ(out, data) << name;
        const std::string file = dir / "x.out";
        EXPECT_TRUE(z.of_extractfile(h, file, name)) << name;
        EXPECT_EQ(read_file(file), data) << name;
      }
    }
    // The entry-level calls: read to the end, then a CRC check at close.
    z.of_setpassword("");
    ASSERT_EQ(compression::zipbind::unzlocatefile(h, "stored.bin", 2), 0);
    ASSERT_EQ(compression::zipbind::unzopencurrentfile(h), 0);
    blob out;
    EXPECT_EQ(z.of_unzreadcurrentfile(h, out, static_cast<std::uint32_t>(raw.size())), 0);
    EXPECT_EQ(out, raw);
    EXPECT_EQ(z.of_unzclosecurrentfile(h), 0);
    z.of_unzclose(h);
    EXPECT_TRUE(rec.calls().empty());
  }
  // An offset that names no local header fails the opening.
  FakeEntry e{"e.bin", raw};
  e.zip64_offset = true;
  blob zip = make_zip({e});
  // The only entry's local header is at offset 0, so this spoils its signature. The central
  // directory is untouched: going to the entry still works, and the fault appears only when it is
  // opened.
  zip[0] = 'X';
  write_file(dir / "bad.zip", zip);
  const std::uint32_t h = z.of_unzopen(dir / "bad.zip");
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  EXPECT_EQ(compression::zipbind::unzopencurrentfile(h), n_zlib::unz_badzipfile);
  EXPECT_FALSE(z.of_extractfile(h, dir / "x.out", "e.bin"));
  ASSERT_EQ(rec.calls().size(), 1u);
  // The message speaks of opening, not extracting, because no data were reached.
  EXPECT_EQ(rec.calls()[0].text, "Error opening file 'e.bin' within archive!");
  z.of_unzclose(h);
}

// One way to spoil an entry, given as changes to its true values, so that a zero delta and a zero
// xor leave it as it was.
struct BadZip64 {
  const char* what;
  bool deflate;
  std::int64_t usize_delta;  // added to the real sizes
  // 1 flips the lowest bit, which gives a different CRC whatever the data are.
  std::int64_t crc_xor;
  std::uint32_t listed_usize;  // 0: the real (claimed) size
  const char* message;         // of of_extractfile
};

TEST_F(Zip64, DamagedOrOutsizedEntriesFail) {
  const blob plain = sample(20000, 13, true);
  const BadZip64 cases[] = {
      {"wrong CRC, stored", false, 0, 0x1, 0, "Error extracting file 'e.bin' within archive!"},
      {"wrong CRC, deflated", true, 0, 0x1, 0, "Error extracting file 'e.bin' within archive!"},
      {"claims a byte more, deflated", true, 1, 0, 0, "Error extracting file 'e.bin' within archive!"},
      {"claims a byte less, deflated", true, -1, 0, 0, "Error extracting file 'e.bin' within archive!"},
      {"stored, claims to run into the next entry", false, 10, 0, 0, "Error extracting file 'e.bin' within archive!"},
      // 5,000,000,000 bytes claimed: listed as 0xFFFFFFFF by the 32-bit
      // out-arguments, opened, and failed once the data run out.
      {"claims 5,000,000,000 bytes", true, 5000000000ll - 20000, 0, 0xFFFFFFFFu,
       "Error extracting file 'e.bin' within archive!"},
  };
  for (const BadZip64& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEntry e = c.deflate ? deflated_entry("e.bin", plain) : FakeEntry{"e.bin", plain};
    e.zip64 = true;
    // Sets the CRC for both kinds: the true value for cases with a zero xor, a wrong one
    // otherwise.
    e.crc = crc_of(plain) ^ static_cast<std::uint32_t>(c.crc_xor);
    e.uncompressed_size = static_cast<std::int64_t>(plain.size()) + c.usize_delta;
    // Stored data have equal sizes, so the false claim goes into both. With 20010 claimed for
    // 20000 bytes, the last ten would come from the header of next.txt. A deflated entry keeps its
    // true compressed size, and only the plain size is false.
    if (!c.deflate) e.compressed_size = e.uncompressed_size;
    const std::string path = fake({e, FakeEntry{"next.txt", bytes("next entry")}});

    const std::uint32_t h = z.of_unzopen(path);
    ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
    const Sizes s = sizes(h);
    EXPECT_EQ(s.rc, 0);
    // Casting 5,000,000,000 to 32 bits would wrap to 705,032,704. That case therefore names its
    // listed value, while the others fit and are computed.
    EXPECT_EQ(s.usize, c.listed_usize != 0 ? c.listed_usize : static_cast<std::uint32_t>(e.uncompressed_size));
    blob kept = bytes("kept");
    EXPECT_FALSE(z.of_extractblob(h, "e.bin", kept));
    // A failed extraction leaves the caller's blob as it was and shows no message, unlike the file
    // form below, which reports exactly one.
    EXPECT_EQ(kept, bytes("kept"));
    EXPECT_TRUE(rec.calls().empty());
    EXPECT_FALSE(z.of_extractfile(h, dir / "e.out", "e.bin"));
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, c.message);
    // Without this, the next round would find the message of this one and fail the check for an
    // empty recorder.
    rec.recorder().clear();
    std::uint64_t usize = 0, csize = 0;
    // The 64-bit call gives the claim in full, even 5,000,000,000. It also shows that the handle
    // still stands on e.bin after two failed extractions.
    EXPECT_EQ(compression::zipbind::unzgetcurrentsizes(h, usize, csize), 0);
    EXPECT_EQ(usize, static_cast<std::uint64_t>(e.uncompressed_size));
    // The entry behind it is untouched.
    blob next;
    EXPECT_TRUE(z.of_extractblob(h, "next.txt", next));
    EXPECT_EQ(next, bytes("next entry"));
    z.of_unzclose(h);
  }
}

// ---- claimed sizes that the data cannot yield ----

struct ChildResult {
  // How the helper process itself ended. `result` is what it says about the extraction, 1 for
  // success and 0 for failure, so a failed extraction still goes with status 0.
  int status = -1;
  int result = -1;
  long size = -1;
  long peak_growth_kb = -1;
  std::string output;
};

// Runs the helper process on one entry, behind `prefix` (such as a limit).
ChildResult run_child(const std::string& prefix, const std::string& zip, const std::string& entry,
                      const std::string& mode, const std::string& out) {
  ChildResult r;
  // `prefix` goes in unquoted as part of the command line, so it must bring its own trailing
  // space. A separate process keeps the memory figures apart from those of the tests and lets a
  // limit apply to the helper alone.
  const RunResult run_ = run(prefix + quote(QUILL_ZIP_EXTRACT_CHILD) + " " + quote(zip) + " " + quote(entry) + " " +
                             mode + " " + quote(out));
  r.status = run_.status;
  r.output = run_.output;
  // The figures may follow messages in the same output, so they are searched for. If they are not
  // there, the fields keep -1 and the checks on `result` fail.
  const std::size_t at = r.output.find("result=");
  if (at != std::string::npos)
    std::sscanf(r.output.c_str() + at, "result=%d size=%ld peak_growth_kb=%ld", &r.result, &r.size, &r.peak_growth_kb);
  return r;
}

class ZipLyingSize : public ::testing::Test {
 protected:
  void SetUp() override {
    // About 340 bytes of archive whose entry claims 4,000,000,000 bytes, in
    // the central header's own field and in a Zip64 field; and a mutated
    // header at the largest 32-bit value.
    const blob plain = sample(1000, 21, true);
    // One entry is changed step by step and written after each change, so the order of these
    // statements decides what each archive holds. 4,000,000,000 is below 4,294,967,295 and still
    // fits the header's own field.
    FakeEntry lie = deflated_entry("lie.txt", plain);
    lie.uncompressed_size = 4000000000ll;
    write_file(dir / "lie32.zip", make_zip({lie}));
    lie.zip64 = true;
    write_file(dir / "lie64.zip", make_zip({lie}));
    // Taken back so that 0xFFFFFFFF stands in the header's own field with no Zip64 field to
    // explain it.
    lie.zip64 = false;
    lie.uncompressed_size = 0xFFFFFFFFll;
    write_file(dir / "liemax.zip", make_zip({lie}));
    // Only the plain size is false. compressed_size keeps its default, the 1000 bytes that are
    // really there.
    FakeEntry stored{"lie.txt", plain};
    stored.uncompressed_size = 4000000000ll;
    write_file(dir / "liestored.zip", make_zip({stored}));
    // An honest entry of 20,000,000 bytes.
    write_file(dir / "honest.zip", make_zip({deflated_entry("big.txt", sample(20000000, 22, true))}));
  }

  // The archives with a false claim only. The honest one is left out because it is expected to
  // succeed.
  std::vector<std::string> lies() const {
    return {dir / "lie32.zip", dir / "lie64.zip", dir / "liemax.zip", dir / "liestored.zip"};
  }

  TempDir dir;
};

TEST_F(ZipLyingSize, AClaimedSizeIsNeverAskedForBeforeTheDataYieldsIt) {
  EXPECT_LT(read_file(dir / "lie32.zip").size(), 400u);
  for (const std::string& zip : lies()) {
    SCOPED_TRACE(zip);
    const ChildResult r = run_child("", zip, "lie.txt", "blob", dir / "out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.result, 0) << r.output;
    // A reservation of the claimed 4 GB would show as 3,900,000 kB or more.
    EXPECT_GE(r.peak_growth_kb, 0) << r.output;
    // 65,536 kB is far above what 1000 bytes of data need and far below the claimed size, so the
    // check does not hang on small differences between systems.
    EXPECT_LT(r.peak_growth_kb, 64 * 1024) << r.output;
  }
  // An honest entry is sized once, to its whole size: no growth by steps,
  // which would copy and hold up to one and a half times as much.
  const ChildResult r = run_child("", dir / "honest.zip", "big.txt", "blob", dir / "out");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.result, 1) << r.output;
  EXPECT_EQ(r.size, 20000000) << r.output;
  // 20,000,000 bytes are about 19,531 kB, so a lower figure would mean that the measurement misses
  // the buffer. The upper bound of 24,576 kB lies below the 29,297 kB or so that one and a half
  // times the size would take.
  EXPECT_GE(r.peak_growth_kb, 19000) << r.output;
  EXPECT_LT(r.peak_growth_kb, 24 * 1024) << r.output;
}

TEST_F(ZipLyingSize, ExtractsUnderA200MegabyteAddressSpaceLimit) {
#ifdef QUILL_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer reserves terabytes of shadow memory at start-up, so a "
                  "process under a 200 MB address-space limit cannot run at all";
#endif
  // A missing tool fails the test instead of skipping it, so the limit cannot go unchecked
  // unnoticed.
  if (run("command -v prlimit").status != 0) GTEST_FAIL() << "prlimit is needed";
  // prlimit takes bytes: 209,715,200, about a twentieth of the smallest claim. The space at the
  // end parts it from the helper's path.
  const std::string limit = "prlimit --as=" + std::to_string(200u * 1024 * 1024) + " ";
  for (const std::string& zip : lies()) {
    SCOPED_TRACE(zip);
    // As without the limit: the blob form fails without a message, the file
    // form reports the failed extraction, having written no more than the
    // data yield.
    ChildResult r = run_child(limit, zip, "lie.txt", "blob", dir / "out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(r.output.find("ZLib Error"), std::string::npos) << r.output;
    // The same entry and limit again, now in the form that writes to disk and shows a message.
    r = run_child(limit, zip, "lie.txt", "file", dir / "out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.result, 0) << r.output;
    // The data hold 1000 plain bytes, so that is the most the output may have, whatever size is
    // claimed.
    EXPECT_LE(r.size, 1000) << r.output;
    EXPECT_NE(r.output.find("ZLib Error in of_ExtractFile: Error extracting file 'lie.txt' within archive!"),
              std::string::npos)
        << r.output;
  }
  // The limit leaves room for honest work: 20,000,000 bytes extract whole.
  const ChildResult r = run_child(limit, dir / "honest.zip", "big.txt", "blob", dir / "out");
  // The whole entry takes less than a tenth of the limit, so a failure here would point to extra
  // memory used in extraction.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.result, 1) << r.output;
  EXPECT_EQ(r.size, 20000000) << r.output;
}

}  // namespace
