// Streams of n_zlib read by Python's zlib, and Python's streams read by
// n_zlib (python3 runs as a subprocess).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compression/n_zlib.h"
#include "platform/messagebox.h"
#include "test_files.h"

using compression::n_zlib;

namespace {

using platform::blob;

// Repeats words picked by a generator with a fixed seed, so each run compresses the same bytes and
// a failure can be reproduced.
blob sample(std::size_t n) {
  std::mt19937 rng(42);
  const std::string words[] = {"retrieve ", "检索成功 ", "sys_log ", "2026-12-31 ", "\t", "\r\n"};
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  // The loop overshoots by up to one word, so the cut makes the size exactly n. It may split a
  // multi-byte character, which is harmless because callers compare raw bytes.
  s.resize(n);
  return platform::to_blob(s);
}

TEST(NZlibInterop, PythonDecompressesOurStreams) {
  TempDir dir;
  n_zlib z;
  struct Case {
    std::string name;
    blob data;
    std::uint32_t level;  // 4294967295: of_compress
  };
  // Covers zero-length input, the call without a level, and both ends of zlib's level range: 0
  // stores without compressing, 9 compresses hardest.
  const Case cases[] = {{"empty", {}, 4294967295u},
                        {"text", sample(300000), 4294967295u},
                        {"level0", sample(70000), 0},
                        {"level9", sample(70000), 9}};
  for (const auto& c : cases) {
    std::optional<blob> stream;
    if (c.level == 4294967295u) {
      ASSERT_TRUE(z.of_compress(c.data, stream)) << c.name;
    } else {
      ASSERT_TRUE(z.of_compress2(c.data, stream, c.level)) << c.name;
    }
    const std::string in = dir.file(c.name + ".z"), out = dir.file(c.name + ".raw");
    write_file(in, *stream);
    // Python raises on a damaged or truncated stream and then exits with a non-zero status, so the
    // status check already tests the format. The paths go in as quoted arguments, outside the
    // Python source.
    ASSERT_EQ(run("python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write(zlib.decompress("
                  "open(sys.argv[1],'rb').read()))\" '" +
                  in + "' '" + out + "'"),
              0)
        << c.name;
    EXPECT_EQ(read_file(out), c.data) << c.name;
  }
}

TEST(NZlibInterop, WeDecompressPythonStreams) {
  TempDir dir;
  n_zlib z;
  platform::ScopedMessageBoxRecorder rec;
  const blob data = sample(500000);
  const std::string raw = dir.file("data.raw");
  write_file(raw, data);
  for (int level : {0, 1, 6, 9}) {
    const std::string z_file = dir.file("data" + std::to_string(level) + ".z");
    ASSERT_EQ(run("python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write(zlib.compress("
                  "open(sys.argv[1],'rb').read(), " +
                  std::to_string(level) + "))\" '" + raw + "' '" + z_file + "'"),
              0);
    std::optional<blob> out;
    ASSERT_TRUE(z.of_uncompress(read_file(z_file), static_cast<std::uint32_t>(data.size()), out)) << level;
    EXPECT_EQ(*out, data) << level;
  }
  // A Chinese text compressed by Python as UTF-8 comes back as the same text.
  const std::string text_file = dir.file("text.z");
  ASSERT_EQ(run("python3 -c \"import sys,zlib; open(sys.argv[1],'wb').write(zlib.compress("
                "'数据窗口 检索成功! ok'.encode('utf-8')))\" '" +
                text_file + "'"),
            0);
  std::string text;
  // The length for text counts characters, not bytes: 4 + 1 + 5 + 1 + 2 = 13, while the same text
  // takes 29 bytes in UTF-8.
  ASSERT_TRUE(z.of_uncompress(read_file(text_file), 13, text));
  EXPECT_EQ(text, "数据窗口 检索成功! ok");
  // The recorder has been active since the start of the test, so this covers the four binary
  // streams as well as the text.
  EXPECT_TRUE(rec.calls().empty());
}

}  // namespace
