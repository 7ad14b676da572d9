// Interop with real tools: archives we write are read by unzip and Python's
// zipfile; archives that zip and zipfile write are walked, listed and
// extracted by us, byte for byte.
#include <gtest/gtest.h>

#include <map>

#include "compression/n_zlib.h"
#include "n_zlib_zipbind.h"
#include "platform/messagebox.h"
#include "zip_test_util.h"

namespace {

using namespace ziptest;

// Relative path (with "/") -> bytes.
using Tree = std::map<std::string, blob>;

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

void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, data] : tree) {
    fs::create_directories((root / rel).parent_path());
    write_file(root / rel, data);
  }
}

// Every regular file below `root`, by relative path.
Tree read_tree(const fs::path& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) t[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return t;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool).status == 0; }

class ZipInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("zip") || !have("unzip") || !have("python3")) GTEST_FAIL() << "zip, unzip and python3 are needed";
    write_tree(dir.path() / "tree", tree);
  }

  std::string write_ours(const std::string& password) {
    const std::string path = dir / ("ours" + password + ".zip");
    n_zlib z;
    z.of_setpassword(password);
    const std::uint32_t h = z.of_zipopen(path);
    EXPECT_EQ(z.of_importfolder(h, (dir.path() / "tree").string()), 0);
    EXPECT_EQ(z.of_zipclose(h, "written by quill"), 0);
    return path;
  }

  // Walks, lists and extracts every file entry of `zip` with our reader and
  // compares with the tree; `prefix` is the entries' leading folder.
  void read_theirs(const std::string& zip, const std::string& prefix, const std::string& password) {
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
      if (full.back() == '/') {
        EXPECT_TRUE(sub) << full;
        continue;
      }
      EXPECT_EQ(pw, !password.empty()) << full;
      ASSERT_EQ(full.rfind(prefix, 0), 0u) << full;
      const std::string rel = full.substr(prefix.size());
      ASSERT_TRUE(tree.count(rel)) << full;
      EXPECT_EQ(usize, tree.at(rel).size());
      blob out;
      EXPECT_TRUE(z.of_extractblob(h, "", out)) << full;
      EXPECT_EQ(out, tree.at(rel)) << full;
      const std::string file = dir / "x.out";
      EXPECT_TRUE(z.of_extractfile(h, file, full)) << full;
      EXPECT_EQ(read_file(file), tree.at(rel)) << full;
      seen[rel] = true;
    }
    EXPECT_EQ(rc, -100);
    EXPECT_EQ(seen.size(), tree.size());
    z.of_unzclose(h);

    // The listing: one row per file entry when folders are left out.
    const std::string listing = z.of_directory(zip, false);
    std::size_t rows = listing.empty() ? 0 : 1;
    for (std::size_t at = 0; (at = listing.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    EXPECT_EQ(rows, tree.size());
    for (const auto& [rel, data] : tree) EXPECT_NE(listing.find("\t" + prefix + rel + "\t"), std::string::npos) << rel;
    EXPECT_TRUE(rec.calls().empty());
  }

  TempDir dir;
  platform::ScopedMessageBoxRecorder rec;
  Tree tree = sample_tree();
};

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
    const RunResult t = run("unzip -tq " + (password.empty() ? "" : "-P " + quote(password) + " ") + quote(zip));
    EXPECT_EQ(t.status, 0) << t.output;
  }
  // The wrong password is refused by unzip too.
  const RunResult bad =
      run("unzip -q -P wrong " + quote(write_ours("right")) + " -d " + quote((dir.path() / "bad").string()));
  EXPECT_NE(bad.status, 0);
}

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
  const RunResult r = run("cd " + quote(dir.path().string()) + " && zip -r -q theirs.zip tree");
  ASSERT_EQ(r.status, 0) << r.output;
  read_theirs(dir / "theirs.zip", "tree/", "");
}

TEST_F(ZipInterop, WeReadZipWithPasswordDeflatedAndStored) {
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
      zipbind::unzgetcurrentfileinfo(h, info, name, 256, comment, 500);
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
    rec.recorder().clear();
  }
}

TEST_F(ZipInterop, CrcMismatchOfAnEncryptedEntryIsReportedAtClose) {
  // A zip -P entry (check byte from the DOS time) whose recorded CRC is bent:
  // the data decode, so only the CRC check can catch it.
  const std::string zip = dir / "c.zip";
  const RunResult r =
      run("cd " + quote(dir.path().string() + "/tree") + " && zip -q -P pw " + quote(zip) + " readme.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  blob bytes_ = read_file(zip);
  const std::uint32_t cd = central_offset(bytes_);
  ASSERT_EQ(get32(bytes_, cd), 0x02014b50u);
  ASSERT_TRUE(get16(bytes_, cd + 8) & 8);
  put32(bytes_, cd + 16, get32(bytes_, cd + 16) ^ 0x00FF0000u);
  put32(bytes_, 14, get32(bytes_, 14) ^ 0x00FF0000u);
  write_file(zip, bytes_);

  n_zlib z;
  z.of_setpassword("pw");
  const std::uint32_t h = z.of_unzopen(zip);
  ASSERT_EQ(z.of_unzgotofirstfile(h), 0);
  ASSERT_EQ(zipbind::unzopencurrentfilepassword(h, std::string("pw")), 0);
  blob out;
  EXPECT_EQ(z.of_unzreadcurrentfile(h, out, static_cast<std::uint32_t>(tree["readme.txt"].size())), 0);
  EXPECT_EQ(out, tree["readme.txt"]);
  EXPECT_EQ(z.of_unzclosecurrentfile(h), -105);
  EXPECT_FALSE(z.of_extractblob(h, "readme.txt", out));
  EXPECT_FALSE(z.of_extractfile(h, dir / "o", "readme.txt"));
  const auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Error extracting file 'readme.txt' within archive!");
  z.of_unzclose(h);
}

TEST_F(ZipInterop, WeReadPythonZipfile) {
  for (const std::string& method : std::vector<std::string>{"ZIP_DEFLATED", "ZIP_STORED"}) {
    SCOPED_TRACE(method);
    const std::string zip = dir / (method + ".zip");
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

}  // namespace
