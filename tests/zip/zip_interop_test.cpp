// Interop with real tools: archives we write are read by unzip and Python's
// zipfile; archives that zip and zipfile write are walked, listed and
// extracted by us, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_test_util.h"

using compression::n_zlib;

namespace {

using namespace quilltest::zip;

// Relative path (with "/") -> bytes.
using Tree = std::map<std::string, blob>;

// Covers text and binary data, an empty file, nested folders and a name outside ASCII. Being a
// map, the tree has a fixed order by path bytes.
Tree sample_tree() {
  return {
      {"readme.txt", sample(100000, 1, true)},
      {"data.bin", sample(50000, 2, false)},
      {"empty.dat", blob{}},
      {"sub/notes.txt", sample(3000, 3, true)},
      {"sub/deeper/image.raw", sample(70000, 4, false)},
      {"数据/报告.txt", sample(2000, 5, true)},
  };
}

// Creates missing parent folders first. It may run again on the same root, as the code page test
// does to add files.
void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, data] : tree) {
    fs::create_directories((root / rel).parent_path());
    write_file(root / rel, data);
  }
}

// Every regular file below `root`, by relative path.
Tree read_tree(const fs::path& root) {
  // generic_string() gives "/" separators, so the keys compare directly with a Tree. Folders leave
  // no trace here.
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) t[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return t;
}

// The shell's "command -v" exits with 0 when it finds the tool.
bool have(const char* tool) { return run(std::string("command -v ") + tool).status == 0; }

// googletest builds a new fixture object for each test, so a test may change tree, z_ or the
// recorder without affecting the next one.
class ZipInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool makes the test fail instead of skipping it, and a fatal failure here keeps
    // the test body from running.
    if (!have("zip") || !have("unzip") || !have("python3")) GTEST_FAIL() << "zip, unzip and python3 are needed";
    write_tree(dir.path() / "tree", tree);
  }

  std::string write_ours(const std::string& password) {
    // The password is part of the file name, so archives with different passwords can lie side by
    // side in the folder.
    const std::string path = dir / ("ours" + password + ".zip");
    n_zlib z;
    z.of_setpassword(password);
    const std::uint32_t h = z.of_zipopen(path);
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value.
    EXPECT_EQ(z.of_importfolder(h, (dir.path() / "tree").string()), 0);
    EXPECT_EQ(z.of_zipclose(h, "written by quill"), 0);
    return path;
  }

  // Walks, lists and extracts every file entry of `zip` with our reader and
  // compares with the tree; `prefix` is the entries' leading folder.
  void read_theirs(const std::string& zip, const std::string& prefix, const std::string& password) {
    // Uses an object of its own, so the password set here does not reach z_. A failed ASSERT
    // leaves this helper but not the test that called it.
    n_zlib z;
    z.of_setpassword(password);
    const std::uint32_t h = z.of_unzopen(zip);
    ASSERT_NE(h, 0u);
    std::map<std::string, bool> seen;
    int rc = z.of_unzgotofirstfile(h);
    for (; rc == 0; rc = z.of_unzgotonextfile(h)) {
      std::string full, name, path;
      std::uint32_t usize = 0, csize = 0;
      platform::DateTime dt;
      bool pw, ro, hid, sys, sub, arc;
      ASSERT_EQ(z.of_unzgetcurrentfileinfo(h, full, name, path, usize, csize, dt, pw, ro, hid, sys, sub, arc), 0);
      // Folder entries are recognised by their trailing slash. They count neither as seen nor in
      // the size check below.
      if (full.back() == '/') {
        EXPECT_TRUE(sub) << full;
        continue;
      }
      EXPECT_EQ(pw, !password.empty()) << full;
      // rfind at position 0 is a test for "starts with". With the prefix "tree/",
      // "tree/sub/notes.txt" becomes "sub/notes.txt", the key in the tree.
      ASSERT_EQ(full.rfind(prefix, 0), 0u) << full;
      const std::string rel = full.substr(prefix.size());
      ASSERT_TRUE(tree.count(rel)) << full;
      EXPECT_EQ(usize, tree.at(rel).size());
      blob out;
      // An empty name extracts the entry the walk stands on.
      EXPECT_TRUE(z.of_extractblob(h, "", out)) << full;
      EXPECT_EQ(out, tree.at(rel)) << full;
      const std::string file = dir / "x.out";
      // Extracts the same entry by name in the middle of the walk. The next step must still go on
      // from this entry, or the count after the loop would be off.
      EXPECT_TRUE(z.of_extractfile(h, file, full)) << full;
      EXPECT_EQ(read_file(file), tree.at(rel)) << full;
      seen[rel] = true;
    }
    // -100 marks the end of the entry list, so another value means the walk broke off early.
    EXPECT_EQ(rc, -100);
    // Every key was checked to be in the tree and repeats count once, so equal sizes mean that no
    // file was missed.
    EXPECT_EQ(seen.size(), tree.size());
    z.of_unzclose(h);

    // The listing: one row per file entry when folders are left out.
    const std::string listing = z.of_directory(zip, false);
    // Rows are separated by CR LF, not closed by it: two rows hold one separator, hence the start
    // at 1 unless the listing is empty.
    std::size_t rows = listing.empty() ? 0 : 1;
    for (std::size_t at = 0; (at = listing.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    EXPECT_EQ(rows, tree.size());
    // The TABs on both sides make the name match a whole field and not part of a longer path.
    for (const auto& [rel, data] : tree) EXPECT_NE(listing.find("\t" + prefix + rel + "\t"), std::string::npos) << rel;
    EXPECT_TRUE(rec.calls().empty());
  }

  // What Python's zipfile and unzip read from `zip`, compared with our
  // listing (folders included) and extraction by the listed name: per entry
  // in central-directory order the sizes, the date and time, the encryption
  // flag and the bytes, and our names against `names` (by default the stored
  // bytes, for archives whose names are UTF-8). With `encoding`, Python reads
  // names without bit 11 in it, and its names must be ours too.
  void check_against_tools(const std::string& zip, const std::string& password, std::vector<std::string> names = {},
                           const std::string& encoding = "") {
    // Prints seven TAB-separated fields per entry: flags, size, compressed size, date and time,
    // folder mark, stored name and decoded name. The names are in hex so that no byte in them can
    // break the row. File contents go to files named by the entry's index, which the loop below
    // uses to find them.
    const std::string script =
        "import sys, zipfile\n"
        "zip, out, pw, enc = sys.argv[1:5]\n"
        "z = zipfile.ZipFile(zip, metadata_encoding=enc) if enc else zipfile.ZipFile(zip)\n"
        "if pw: z.setpassword(pw.encode())\n"
        "for n, i in enumerate(z.infolist()):\n"
        "    if i.flag_bits & 0x800: raw = i.orig_filename.encode('utf-8')\n"
        "    else: raw = i.orig_filename.encode(enc or 'cp437')\n"
        "    if not i.is_dir():\n"
        "        with open('%s/%d' % (out, n), 'wb') as f: f.write(z.read(i))\n"
        "    print('%d\\t%d\\t%d\\t%04d-%02d-%02d %02d:%02d:%02d\\t%s\\t%s\\t%s' % ((i.flag_bits, i.file_size,\n"
        "          i.compress_size) + i.date_time + (int(i.is_dir()), raw.hex(), i.filename.encode().hex())))\n";
    write_file(dir / "read.py", script);
    const fs::path py_out = dir.path() / "py";
    // Tests call this helper several times in a loop, so files of an earlier archive must go
    // first.
    fs::remove_all(py_out);
    fs::create_directories(py_out);
    const RunResult py = run("python3 " + quote(dir / "read.py") + " " + quote(zip) + " " + quote(py_out.string()) +
                             " " + quote(password) + " " + quote(encoding));
    ASSERT_EQ(py.status, 0) << py.output;
    const std::string pw_arg = password.empty() ? "" : "-P " + quote(password) + " ";
    // "unzip -p" writes the contents of the files one after another with nothing between them, to
    // be compared with our own concatenation at the end.
    const RunResult unzipped = run("unzip -p " + pw_arg + quote(zip) + " > " + quote(dir / "unzip.out"));
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;
    const blob unzip_bytes = read_file(dir / "unzip.out");

    auto unhex = [](const std::string& h) {
      std::string out;
      // Takes two digits at a time, so "6162" gives "ab".
      for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
      return out;
    };
    // The output ends in a newline, which leaves an empty last piece after the split.
    std::vector<std::string> py_rows = split(py.output, "\n");
    while (!py_rows.empty() && py_rows.back().empty()) py_rows.pop_back();
    // Folders are included here, because Python's list has them too and the rows are compared by
    // index.
    const std::vector<std::string> rows = split(z_.of_directory(zip, true), "\r\n");
    ASSERT_EQ(rows.size(), py_rows.size()) << py.output;
    // Field 5 holds the stored name bytes. They can stand as the expected names only if the
    // archive keeps its names in UTF-8.
    if (names.empty())
      for (const std::string& r : py_rows) names.push_back(unhex(split(r, "\t").at(5)));
    ASSERT_EQ(names.size(), rows.size());

    z_.of_setpassword(password);
    const std::uint32_t h = z_.of_unzopen(zip);
    ASSERT_NE(h, 0u);
    blob ours_concatenated;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::vector<std::string> theirs = split(py_rows[i], "\t");
      const std::vector<std::string> f = split(rows[i], "\t");
      SCOPED_TRACE(rows[i]);
      ASSERT_EQ(f.size(), 11u);  // ten fields, each closed by a TAB
      const auto flag = std::stoul(theirs[0]);
      EXPECT_EQ(f[3], theirs[1]);  // uncompressed size
      EXPECT_EQ(f[5], theirs[2]);  // compressed size
      EXPECT_EQ(f[2], theirs[3]);  // date and time
      // Bit 0 of the flags marks an encrypted entry.
      EXPECT_EQ(f[7], (flag & 1) ? "Y" : "N");
      EXPECT_EQ(f[9], names[i]);
      if (!encoding.empty()) {
        EXPECT_EQ(f[9], unhex(theirs[6]));  // Python's own reading
      }
      // A folder has no bytes to compare, and "unzip -p" writes none for it either.
      if (theirs[4] == "1") continue;
      blob out;
      EXPECT_TRUE(z_.of_extractblob(h, f[9], out));
      EXPECT_EQ(out, read_file(py_out / std::to_string(i)));
      const std::string file = dir / "x.out";
      EXPECT_TRUE(z_.of_extractfile(h, file, f[9]));
      EXPECT_EQ(read_file(file), out);
      ours_concatenated.insert(ours_concatenated.end(), out.begin(), out.end());
    }
    EXPECT_EQ(ours_concatenated, unzip_bytes);
    z_.of_unzclose(h);
    // z_ belongs to the fixture, so the password must not stay for later calls in the same test.
    z_.of_setpassword("");
    EXPECT_TRUE(rec.calls().empty());
  }

  // True when some central header of `zip` defers its uncompressed size to a
  // Zip64 field.
  static bool has_zip64_sizes(const blob& zip) {
    // 0xFFFFFFFF in the end record means that the real offset is in the Zip64 end record.
    std::size_t at = central_offset(zip);
    if (at == 0xFFFFFFFFu) {  // in the Zip64 end record, found through its locator
      // The end record is 22 bytes long without a comment, so the search starts there and moves
      // back over a possible comment.
      std::size_t end = zip.size() - 22;
      while (get32(zip, end) != 0x06054b50u) --end;
      // The Zip64 locator takes the 20 bytes right before the end record.
      if (get32(zip, end - 20) != 0x07064b50u) return false;
      // The offset is a 64-bit field. Its low half is enough for the small archives made here, and
      // the same goes for the directory offset at 48.
      const std::size_t record = get32(zip, end - 20 + 8);
      if (get32(zip, record) != 0x06064b50u) return false;
      at = get32(zip, record + 48);
    }
    // A central header has 46 fixed bytes followed by name, extra field and comment, whose lengths
    // stand at 28, 30 and 32. The walk ends at the first position without the header signature.
    while (at + 46 <= zip.size() && get32(zip, at) == 0x02014b50u) {
      // All ones in the 32-bit size field refers the reader to the Zip64 extra field.
      if (get32(zip, at + 24) == 0xFFFFFFFFu) return true;
      at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
    }
    return false;
  }

  TempDir dir;
  // Records message boxes for the whole life of the fixture, so the helpers can demand that
  // reading a good archive raised none.
  platform::ScopedMessageBoxRecorder rec;
  Tree tree = sample_tree();
  n_zlib z_;
};

// The second password contains a space, which also ends up in the archive and folder names, so the
// paths must be quoted for the shell.
TEST_F(ZipInterop, UnzipExtractsOursWithAndWithoutPassword) {
  for (const std::string& password : std::vector<std::string>{"", "Pa55 word"}) {
    SCOPED_TRACE(password);
    const std::string zip = write_ours(password);
    const fs::path out = dir.path() / ("unzipped" + password);
    std::string cmd = "unzip -q ";
    if (!password.empty()) cmd += "-P " + quote(password) + " ";
    const RunResult r = run(cmd + quote(zip) + " -d " + quote(out.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_tree(out), tree);
    // "unzip -t" decodes the entries and checks their CRCs without writing files.
    const RunResult t = run("unzip -tq " + (password.empty() ? "" : "-P " + quote(password) + " ") + quote(zip));
    EXPECT_EQ(t.status, 0) << t.output;
  }
  // The wrong password is refused by unzip too.
  const RunResult bad =
      run("unzip -q -P wrong " + quote(write_ours("right")) + " -d " + quote((dir.path() / "bad").string()));
  // The archive itself is good, so the refusal comes from the password.
  EXPECT_NE(bad.status, 0);
}

// testzip() returns None when each entry reads back with the right CRC. A failed assert in the
// script gives a non-zero exit status, which the check on r.status catches.
TEST_F(ZipInterop, PythonZipfileExtractsOursWithAndWithoutPassword) {
  for (const std::string& password : std::vector<std::string>{"", "pw"}) {
    SCOPED_TRACE(password);
    const std::string zip = write_ours(password);
    const fs::path out = dir.path() / ("py" + password);
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "if sys.argv[3]: z.setpassword(sys.argv[3].encode())\n"
        "assert z.testzip() is None\n"
        "assert z.comment == b'written by quill', z.comment\n"
        "z.extractall(sys.argv[2])\n";
    write_file(dir / "x.py", script);
    const RunResult r =
        run("python3 " + quote(dir / "x.py") + " " + quote(zip) + " " + quote(out.string()) + " " + quote(password));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_tree(out), tree);  // names with bit 11 come back right
  }
}

TEST_F(ZipInterop, WeReadZipR) {
  // Run from the parent folder, so the names begin with "tree/", the prefix passed to read_theirs.
  // "-r" also stores folder entries.
  const RunResult r = run("cd " + quote(dir.path().string()) + " && zip -r -q theirs.zip tree");
  ASSERT_EQ(r.status, 0) << r.output;
  read_theirs(dir / "theirs.zip", "tree/", "");
}

TEST_F(ZipInterop, WeReadZipWithPasswordDeflatedAndStored) {
  // "-6" deflates and "-0" stores, so the decoder is tried with both methods on encrypted data.
  for (const std::string& level : std::vector<std::string>{"-6", "-0"}) {
    SCOPED_TRACE(level);
    const std::string zip = dir / ("p" + level + ".zip");
    const RunResult r =
        run("cd " + quote(dir.path().string()) + " && zip -r -q " + level + " -P 'zip pass' " + quote(zip) + " tree");
    ASSERT_EQ(r.status, 0) << r.output;
    // Info-ZIP writes encrypted entries with a data descriptor (bit 3): the
    // check byte is then the DOS time's high byte.
    n_zlib z;
    const std::uint32_t h = z.of_unzopen(zip);
    n_zlib::unz_fileinfo info;
    std::string name, comment;
    bool saw_bit3 = false;
    for (int rc = z.of_unzgotofirstfile(h); rc == 0; rc = z.of_unzgotonextfile(h)) {
      compression::zipbind::unzgetcurrentfileinfo(h, info, name, 256, comment, 500);
      // Folder entries are not encrypted, so the data descriptor bit (8) is looked at only where
      // bit 0 is set.
      if (info.flag & 1) saw_bit3 = saw_bit3 || (info.flag & 8);
    }
    z.of_unzclose(h);
    EXPECT_TRUE(saw_bit3);
    read_theirs(zip, "tree/", "zip pass");

    // The wrong password fails every extraction.
    n_zlib wrong;
    wrong.of_setpassword("nope");
    const std::uint32_t w = wrong.of_unzopen(zip);
    blob out;
    EXPECT_FALSE(wrong.of_extractblob(w, "tree/readme.txt", out));
    EXPECT_FALSE(wrong.of_extractfile(w, dir / "w.out", "tree/readme.txt"));
    wrong.of_unzclose(w);
    // The failed extractions may leave messages, and read_theirs expects an empty recorder in the
    // next round.
    rec.recorder().clear();
  }
}

TEST_F(ZipInterop, CrcMismatchOfAnEncryptedEntryIsReportedAtClose) {
  // A zip -P entry (check byte from the DOS time) whose recorded CRC is bent:
  // the data decode, so only the CRC check can catch it.
  const std::string zip = dir / "c.zip";
  // Run inside the tree, so the entry is named "readme.txt" without a folder. As the sole entry,
  // its local header starts at offset 0.
  const RunResult r =
      run("cd " + quote(dir.path().string() + "/tree") + " && zip -q -P pw " + quote(zip) + " readme.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  blob bytes_ = read_file(zip);
  const std::uint32_t cd = central_offset(bytes_);
  ASSERT_EQ(get32(bytes_, cd), 0x02014b50u);
  // Bit 3 must be set, or the check byte would come from the CRC and the test would not cover the
  // case it is meant for.
  ASSERT_TRUE(get16(bytes_, cd + 8) & 8);
  // Flips bits 16 to 23 and leaves the top byte as it was. The CRC stands at offset 16 of the
  // central header and at 14 of the local one, and both are changed alike.
  put32(bytes_, cd + 16, get32(bytes_, cd + 16) ^ 0x00FF0000u);
  put32(bytes_, 14, get32(bytes_, 14) ^ 0x00FF0000u);
  write_file(zip, bytes_);

  n_zlib z;
  z.of_setpassword("pw");
  const std::uint32_t h = z.of_unzopen(zip);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  ASSERT_EQ(compression::zipbind::unzopencurrentfilepassword(h, std::string("pw")), 0);
  blob out;
  // Asks for exactly the recorded size. The read succeeds with the right bytes, as the CRC is not
  // compared until the entry is closed.
  EXPECT_EQ(z.of_unzreadcurrentfile(h, out, static_cast<std::uint32_t>(tree["readme.txt"].size())), 0);
  EXPECT_EQ(out, tree["readme.txt"]);
  // -105 is the code for a CRC mismatch.
  EXPECT_EQ(z.of_unzclosecurrentfile(h), -105);
  EXPECT_FALSE(z.of_extractblob(h, "readme.txt", out));
  EXPECT_FALSE(z.of_extractfile(h, dir / "o", "readme.txt"));
  const auto calls = rec.calls();
  // Two extractions failed, yet a single message is expected.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Error extracting file 'readme.txt' within archive!");
  z.of_unzclose(h);
}

TEST_F(ZipInterop, WeReadPythonZipfile) {
  for (const std::string& method : std::vector<std::string>{"ZIP_DEFLATED", "ZIP_STORED"}) {
    SCOPED_TRACE(method);
    const std::string zip = dir / (method + ".zip");
    // The method name is pasted in as an attribute of the zipfile module. Names are stored
    // relative to the tree and only files are written, so there is no prefix and no folder entry.
    const std::string script =
        "import os, sys, zipfile\n"
        "root = sys.argv[2]\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile." +
        method +
        ") as z:\n"
        "    for d, _, files in os.walk(root):\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(d, f)\n"
        "            z.write(p, os.path.relpath(p, root))\n";
    write_file(dir / "w.py", script);
    const RunResult r =
        run("python3 " + quote(dir / "w.py") + " " + quote(zip) + " " + quote((dir.path() / "tree").string()));
    ASSERT_EQ(r.status, 0) << r.output;
    read_theirs(zip, "", "");
  }
}

TEST_F(ZipInterop, WeReadZip64ArchivesOfInfoZip) {
  struct Case {
    const char* what;
    std::string options;
    std::string password;
    // When set, zip writes to standard output and the shell redirects it into the archive. As zip
    // cannot go back to fill in the sizes, it adds data descriptors.
    bool streamed;
  };
  const Case cases[] = {
      {"zip -fz, deflated", "-fz", "", false},
      {"zip -fz, stored", "-fz -0", "", false},
      {"zip -fz, encrypted", "-fz -P 'zip pass'", "zip pass", false},
      {"zip -fz to a pipe (data descriptors)", "-fz", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = dir / "fz.zip";
    // zip would update an archive that already exists, so entries of the previous case could
    // remain.
    fs::remove(zip);
    const std::string cd = "cd " + quote(dir.path().string()) + " && ";
    // Gives "zip -r -q -fz - tree > ARCHIVE" when streamed, and "zip -r -q -fz ARCHIVE tree"
    // otherwise.
    const RunResult r = run(cd + "zip -r -q " + c.options + (c.streamed ? " - tree > " : " ") + quote(zip) +
                            (c.streamed ? "" : " tree"));
    ASSERT_EQ(r.status, 0) << r.output;
    // Makes sure that the archive really uses Zip64 sizes. Without them the rest would pass and
    // prove nothing about Zip64.
    ASSERT_TRUE(has_zip64_sizes(read_file(zip)));
    read_theirs(zip, "tree/", c.password);
    check_against_tools(zip, c.password);
  }
}

TEST_F(ZipInterop, WeRead7Zip) {
  if (!have("7zz") && !have("7z")) GTEST_FAIL() << "7-Zip (7zz or 7z) is needed";
  // Takes 7zz when both programs are installed.
  const std::string seven = have("7zz") ? "7zz" : "7z";
  struct Case {
    const char* what;
    std::string options;
    std::string password;
  };
  const Case cases[] = {
      {"deflated", "", ""},
      {"stored", "-mx=0", ""},
      {"maximum compression", "-mx=9", ""},
      {"ZipCrypto", "-mem=ZipCrypto -p'7z pass'", "7z pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = dir / "7z.zip";
    // The "a" command adds to an existing archive, so each case starts without one.
    fs::remove(zip);
    const RunResult r = run("cd " + quote(dir.path().string()) + " && " + seven + " a -tzip -bd " + c.options + " " +
                            quote(zip) + " tree");
    ASSERT_EQ(r.status, 0) << r.output;
    read_theirs(zip, "tree/", c.password);
    check_against_tools(zip, c.password);
  }
}

TEST_F(ZipInterop, WeReadNamesInCodePage936WithoutBit11) {
  // Python's zipfile flags every name that is not ASCII as UTF-8; this
  // ZipInfo writes the name's GBK bytes without the flag instead, from a FAT
  // host, as Windows tools on a Chinese system do.
  const std::string script =
      "import sys, zipfile\n"
      "class GbkInfo(zipfile.ZipInfo):\n"
      "    def _encodeFilenameFlags(self):\n"
      "        return self.filename.encode('gbk'), self.flag_bits\n"
      "root, zip = sys.argv[1], sys.argv[2]\n"
      "with zipfile.ZipFile(zip, 'w') as z:\n"
      "    for n, name in enumerate(sys.argv[3:]):\n"
      "        i = GbkInfo(name, (2013, 1, 2, 12, 34, 56))\n"
      "        i.create_system = 0\n"
      "        i.external_attr = 0x20\n"
      "        i.compress_type = zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED\n"
      "        z.writestr(i, open(root + '/' + name, 'rb').read())\n"
      "        print(name.encode('gbk').hex())\n";
  write_file(dir / "gbk.py", script);
  // Changed as a copy first. The fixture's tree takes it over after the raw bytes have been
  // checked.
  Tree gbk_tree = tree;
  gbk_tree["中文说明.txt"] = sample(5000, 6, true);
  gbk_tree["报表/二〇一三/年报.dat"] = sample(40000, 7, false);
  write_tree(dir.path() / "tree", gbk_tree);
  std::vector<std::string> names;
  std::string args;
  // The names go to the script in map order, which becomes the order of the entries. The
  // comparisons by index below depend on it.
  for (const auto& [rel, data] : gbk_tree) {
    names.push_back(rel);
    args += " " + quote(rel);
  }
  const std::string zip = dir / "gbk.zip";
  const RunResult r =
      run("python3 " + quote(dir / "gbk.py") + " " + quote((dir.path() / "tree").string()) + " " + quote(zip) + args);
  ASSERT_EQ(r.status, 0) << r.output;

  // The archive really holds GBK bytes, without bit 11.
  std::vector<std::string> gbk_hex;
  // The script prints one line of hex per name, so the number of lines must equal the number of
  // names.
  for (std::size_t from = 0, at; (at = r.output.find('\n', from)) != std::string::npos; from = at + 1)
    gbk_hex.push_back(r.output.substr(from, at - from));
  ASSERT_EQ(gbk_hex.size(), names.size()) << r.output;
  const blob bytes_ = read_file(zip);
  std::size_t at = central_offset(bytes_), non_ascii = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(get32(bytes_, at), 0x02014b50u);
    // Bit 11 (0x0800) would declare the name to be UTF-8.
    EXPECT_EQ(get16(bytes_, at + 8) & 0x0800, 0);
    const std::uint16_t n = get16(bytes_, at + 28);
    std::string stored_hex;
    // The name follows the 46 fixed bytes of the central header. Two hex digits per byte make it
    // comparable with Python's output.
    for (std::size_t k = at + 46; k < at + 46 + n; ++k) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes_[k]);
      stored_hex += hex;
    }
    EXPECT_EQ(stored_hex, gbk_hex[i]);
    // ASCII names have the same bytes in GBK and UTF-8, so only the others differ from names[i],
    // which is UTF-8.
    if (std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(at + 46),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(at + 46 + n)) != names[i])
      ++non_ascii;
    at += 46 + n + get16(bytes_, at + 30) + get16(bytes_, at + 32);
  }
  // One such name comes from the sample tree and two were added here.
  EXPECT_EQ(non_ascii, 3u);

  // read_theirs compares with the fixture's tree, so the added files must be in it by now.
  tree = gbk_tree;
  read_theirs(zip, "", "");
  // The expected names are passed in because the stored bytes are GBK, while our listing gives
  // UTF-8.
  check_against_tools(zip, "", names, "gbk");
}

// ---- failures that the tools report, and what they leave behind ----

// Runs `unzip -t` and Python's zipfile (reading every entry) on `zip`; true
// for each tool that accepts it.
struct Verdicts {
  bool unzip = false, python = false;
};
// Judges by exit status alone. An exception in the Python script, such as for a bad CRC or
// password, ends it with a non-zero status.
Verdicts tool_verdicts(const std::string& zip, const std::string& password) {
  const std::string pw = password.empty() ? "" : " -P " + quote(password);
  Verdicts v;
  v.unzip = run("unzip -t" + pw + " " + quote(zip)).status == 0;
  v.python = run("python3 -c " +
                 quote("import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                       "for i in z.infolist(): z.read(i)\n") +
                 " " + quote(zip) + " " + quote(password))
                 .status == 0;
  return v;
}

TEST_F(ZipInterop, AFailedExtractionLeavesTheTargetFileAsItWas) {
  const blob plain = sample(20000, 14, true);
  FakeEntry bad_crc{"e.bin", plain};
  // Flips the lowest bit of the recorded CRC. The data stay intact, so nothing but the CRC
  // comparison can notice.
  bad_crc.crc = crc_of(plain) ^ 1;
  FakeEntry bad_stream{"e.bin", deflate_raw(plain)};
  bad_stream.method = 8;
  bad_stream.uncompressed_size = static_cast<std::int64_t>(plain.size());
  bad_stream.crc = crc_of(plain);
  // Changes a byte in the middle of the stream, while the recorded size and CRC remain those of
  // the good data.
  bad_stream.data[bad_stream.data.size() / 2] ^= 0x55;
  // An empty deflated entry whose stream is damaged (a block of the reserved type).
  FakeEntry empty_damaged{"e.bin", blob{0xFF, 0xFF}};
  empty_damaged.method = 8;
  empty_damaged.uncompressed_size = 0;
  empty_damaged.crc = 0;
  {
    n_zlib w;
    w.of_setpassword("right");
    const std::uint32_t h = w.of_zipopen(dir / "pw.zip");
    ASSERT_EQ(w.of_importblob(h, "e.bin", plain), 0);
    ASSERT_EQ(w.of_zipclose(h, ""), 0);
  }
  write_file(dir / "crc.zip", make_zip({bad_crc}));
  write_file(dir / "stream.zip", make_zip({bad_stream}));
  write_file(dir / "empty.zip", make_zip({empty_damaged}));
  struct Case {
    const char* what;
    std::string zip, password;
  };
  const Case cases[] = {
      {"wrong password", dir / "pw.zip", "wrong"},
      {"CRC mismatch", dir / "crc.zip", ""},
      {"damaged deflate stream", dir / "stream.zip", ""},
      {"empty entry, damaged deflate stream", dir / "empty.zip", ""},
  };
  const fs::path out_dir = dir.path() / "out";
  // Differs from the entry in both length and content, so a partial overwrite of the target would
  // show.
  const blob before = sample(5000, 15, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Establishes first that the other tools reject the archive too.
    const Verdicts v = tool_verdicts(c.zip, c.password);
    EXPECT_FALSE(v.unzip);
    EXPECT_FALSE(v.python);
    // A fresh folder for each case, so that leftovers found below belong to this extraction.
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    write_file(out_dir / "target", before);
    z_.of_setpassword(c.password);
    const std::uint32_t h = z_.of_unzopen(c.zip);
    ASSERT_NE(h, 0u);
    // One extraction goes to an existing file and one to a new name: the first must not touch the
    // file, the second must not create one.
    EXPECT_FALSE(z_.of_extractfile(h, out_dir / "target", "e.bin"));
    EXPECT_FALSE(z_.of_extractfile(h, out_dir / "new", "e.bin"));
    // The caller's blob starts non-empty, to show that a failure does not clear or partly fill it.
    blob kept = bytes("kept");
    EXPECT_FALSE(z_.of_extractblob(h, "e.bin", kept));
    EXPECT_EQ(kept, bytes("kept"));
    z_.of_unzclose(h);
    // The old file whole, no new file, nothing left beside them.
    EXPECT_EQ(read_file(out_dir / "target"), before);
    // Lists the folder itself, so a temporary file under an unknown name would be found as well.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out_dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"target"});
    // Clears the messages of the failures, because the end of the test expects none from the
    // successful part.
    rec.recorder().clear();
  }
  z_.of_setpassword("");

  // A sound empty deflated entry passes everywhere, and a successful
  // extraction replaces the target, keeping its permission bits, and writes
  // through a symbolic link into the file it names.
  FakeEntry empty_sound{"e.bin", deflate_raw(blob{})};
  empty_sound.method = 8;
  empty_sound.uncompressed_size = 0;
  empty_sound.crc = 0;
  write_file(dir / "sound.zip", make_zip({empty_sound, FakeEntry{"p.bin", plain}}));
  const Verdicts v = tool_verdicts(dir / "sound.zip", "");
  EXPECT_TRUE(v.unzip);
  EXPECT_TRUE(v.python);
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  write_file(out_dir / "target", before);
  // Read and write for the owner and read for the group (0640), so that permissions reset to
  // another mode would be noticed.
  fs::permissions(out_dir / "target", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(out_dir / "target", out_dir / "link");
  const std::uint32_t h = z_.of_unzopen(dir / "sound.zip");
  EXPECT_TRUE(z_.of_extractfile(h, out_dir / "link", "p.bin"));
  // The link must still be a link: replacing the path itself would turn it into a regular file and
  // leave the target old.
  EXPECT_TRUE(fs::is_symlink(out_dir / "link"));
  EXPECT_EQ(read_file(out_dir / "target"), plain);
  EXPECT_EQ(fs::status(out_dir / "target").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // An entry of length zero still replaces the 20000 bytes now in the target.
  EXPECT_TRUE(z_.of_extractfile(h, out_dir / "target", "e.bin"));
  EXPECT_TRUE(read_file(out_dir / "target").empty());
  z_.of_unzclose(h);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out_dir)) ++files;
  // The target and the link, with no temporary file beside them.
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(rec.calls().empty());
}

// The name is given as docs\2013\a.txt, and unzip must find it under its form with slashes.
TEST_F(ZipInterop, BlobNamesWithBackslashesAreStoredWithSlashes) {
  const std::string zip = dir / "b.zip";
  const std::uint32_t h = z_.of_zipopen(zip);
  ASSERT_EQ(z_.of_importblob(h, "docs\\2013\\a.txt", bytes("blob")), 0);
  ASSERT_EQ(z_.of_zipclose(h, ""), 0);
  const RunResult t = run("unzip -t " + quote(zip));
  EXPECT_EQ(t.status, 0) << t.output;  // unzip warns (status 1) of a backslash in a name
  const RunResult p = run("unzip -p " + quote(zip) + " docs/2013/a.txt");
  EXPECT_EQ(p.status, 0) << p.output;
  // Standard output must hold the four bytes of the blob and nothing else.
  EXPECT_EQ(p.output, "blob");
}

}  // namespace
