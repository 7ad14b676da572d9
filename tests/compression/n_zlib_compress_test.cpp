// Buffer compression of n_zlib: capacities, round trips, failures and their
// message boxes, levels, the string forms and the zlib bindings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "compression/n_zlib.h"
#include "platform/messagebox.h"
#include "platform/text.h"

using compression::n_zlib;

namespace {

using platform::blob;
using platform::Icon;

constexpr const char* kCompress = "ZLib Error in of_Compress";
// Compared with the recorded title letter for letter, so a change in wording breaks the tests. The
// text form and the blob form of of_compress2 both show this title.
constexpr const char* kCompress2 = "ZLib Error in of_Compress2";
constexpr const char* kUncompress = "ZLib Error in of_UnCompress";
// Shown when the length given is too short by as little as one byte, or one character in the
// string form.
constexpr const char* kNoRoom = "Not enough room in the output buffer!";
constexpr const char* kNoMemory = "Not enough memory!";
constexpr const char* kCorrupt = "The input data was corrupted!";

// The fixed seed makes mt19937 give the same bytes on each run, so a failure can be repeated. Each
// draw has 32 bits and the cast keeps the low eight. Such data does not shrink: its stream comes
// out slightly longer than the source, which is what strains the capacity rule.
blob random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  blob b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// Printable ASCII that hardly compresses.
std::string random_text(std::size_t n) {
  // The length is also the seed: the same length gives the same text again.
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string s(n, ' ');
  // The remainder is 0 to 94, so the characters run from 32 (space) to 126 (tilde). Each is one
  // byte in UTF-8, so byte count and character count are equal.
  for (auto& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

// Repeats one log row up to the wanted length. The result depends on the length alone, so a test
// can call it again to get the expected bytes instead of keeping a copy.
blob text_bytes(std::size_t n) {
  const std::string row = "1042\t2026-12-31 08:00:00\tadmin\tretrieve d_syslog 检索成功\r\n";
  blob b;
  while (b.size() < n) b.insert(b.end(), row.begin(), row.end());
  // The cut may fall inside a three-byte Chinese character. That does no harm as long as the
  // result is treated as bytes and not as text.
  b.resize(n);
  return b;
}

// Unpacks with zlib itself, so a stream can be judged without of_uncompress. The size is the room
// offered and may be larger than the data.
blob zlib_uncompress(const blob& stream, std::size_t size) {
  blob out(size);
  uLongf n = size;
  // The length goes in as the room available and comes back as the bytes produced. EXPECT is used
  // because the ASSERT macros return without a value and do not compile in a function that returns
  // a blob.
  EXPECT_EQ(::uncompress(out.data(), &n, stream.data(), stream.size()), Z_OK);
  out.resize(n);
  return out;
}

// Expects exactly one stop-sign message box with this title and text.
void expect_one_box(const platform::ScopedMessageBoxRecorder& rec, const std::string& title, const std::string& text) {
  const auto calls = rec.calls();
  // Must be an ASSERT: with no recorded call, the reads of the first element below would be out of
  // range. It leaves only this helper, and the calling test goes on.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, title);
  EXPECT_EQ(calls[0].text, text);
  EXPECT_EQ(calls[0].icon, Icon::StopSign);
  EXPECT_EQ(calls[0].buttons, platform::Buttons::OK);
}

// n_zlib's constants are those of the libraries it binds: checked when this
// file compiles.
static_assert(n_zlib::z_ok == Z_OK && n_zlib::z_stream_end == Z_STREAM_END && n_zlib::z_need_dict == Z_NEED_DICT);
static_assert(n_zlib::z_errno == Z_ERRNO && n_zlib::z_stream_error == Z_STREAM_ERROR);
static_assert(n_zlib::z_data_error == Z_DATA_ERROR && n_zlib::z_mem_error == Z_MEM_ERROR);
static_assert(n_zlib::z_buf_error == Z_BUF_ERROR && n_zlib::z_version_error == Z_VERSION_ERROR);
static_assert(n_zlib::z_no_compression == Z_NO_COMPRESSION && n_zlib::z_best_speed == Z_BEST_SPEED);
static_assert(n_zlib::z_best_compression == Z_BEST_COMPRESSION);
// This value is -1 in zlib. An unsigned level of 4294967295 turns into it, which the level tests
// below make use of.
static_assert(n_zlib::z_default_compression == Z_DEFAULT_COMPRESSION);
static_assert(n_zlib::z_filtered == Z_FILTERED && n_zlib::z_huffman_only == Z_HUFFMAN_ONLY);
static_assert(n_zlib::z_rle == Z_RLE && n_zlib::z_fixed == Z_FIXED);
static_assert(n_zlib::z_default_strategy == Z_DEFAULT_STRATEGY);
// Z_ASCII is zlib's second name for Z_TEXT, so two of these three constants have the same value.
static_assert(n_zlib::z_binary == Z_BINARY && n_zlib::z_text == Z_TEXT && n_zlib::z_ascii == Z_ASCII);
static_assert(n_zlib::z_unknown == Z_UNKNOWN && n_zlib::z_deflated == Z_DEFLATED);
static_assert(n_zlib::max_wbits == MAX_WBITS && n_zlib::def_mem_level == DEF_MEM_LEVEL);
static_assert(n_zlib::unz_ok == UNZ_OK && n_zlib::unz_end_of_list_of_file == UNZ_END_OF_LIST_OF_FILE);
static_assert(n_zlib::unz_errno == UNZ_ERRNO && n_zlib::unz_eof == UNZ_EOF);
static_assert(n_zlib::unz_paramerror == UNZ_PARAMERROR && n_zlib::unz_badzipfile == UNZ_BADZIPFILE);
static_assert(n_zlib::unz_internalerror == UNZ_INTERNALERROR && n_zlib::unz_crcerror == UNZ_CRCERROR);
static_assert(n_zlib::zip_ok == ZIP_OK && n_zlib::zip_errno == ZIP_ERRNO);
static_assert(n_zlib::zip_paramerror == ZIP_PARAMERROR && n_zlib::zip_internalerror == ZIP_INTERNALERROR);

// The sizes fit the source length plus one percent plus 12, rounded down: 1000 + 10 + 12 = 1022,
// and 9276500 + 92765 + 12 = 9369277. An empty source still gets 12 bytes, as a stream has a
// header and a checksum even without data.
TEST(NZlibCapacity, FollowsTheRuleForTheDocumentedSizes) {
  EXPECT_EQ(n_zlib::compress_capacity(0), 12u);
  EXPECT_EQ(n_zlib::compress_capacity(1000), 1022u);
  EXPECT_EQ(n_zlib::compress_capacity(9276500), 9369277u);
  EXPECT_EQ(n_zlib::compress_capacity(150), 163u);  // 163.5: the half byte is dropped
}

TEST(NZlibCapacity, HoldsIncompressibleData) {
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  // The sizes sit around the tight spots: one percent first makes a whole byte at 100, and 65535
  // is the most that one stored deflate block can hold. An empty source at level 0 needs 2 bytes
  // of header, 5 of block and 4 of checksum, 11 of the 12 allowed.
  for (std::size_t n : {0u, 1u, 2u, 10u, 99u, 100u, 101u, 1000u, 65535u, 65536u, 1000000u}) {
    const blob data = random_bytes(n, static_cast<unsigned>(n));
    std::optional<blob> out;
    ASSERT_TRUE(z.of_compress(data, out)) << n;
    EXPECT_LE(out->size(), n_zlib::compress_capacity(n)) << n;
    ASSERT_TRUE(z.of_compress2(data, out, 9)) << n;
    // Level 0 stores the bytes as they are, so the stream is the source plus the header, the block
    // headers and the checksum, and is longer than the source at each of these sizes.
    ASSERT_TRUE(z.of_compress2(data, out, 0)) << n;
  }
  EXPECT_TRUE(rec.calls().empty());
}

TEST(NZlibCompress, EmptySourceGivesAnEmptyStream) {
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> out;
  ASSERT_TRUE(z.of_compress(blob{}, out));
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(out->size(), 0u);
  // The limit is compress_capacity(0). zlib's usual empty stream takes 8 bytes: 2 of header, 2 for
  // an empty block and 4 of checksum.
  EXPECT_LE(out->size(), 12u);
  // Room for 16 bytes is offered so that zlib gets a real buffer although no output is expected.
  EXPECT_TRUE(zlib_uncompress(*out, 16).empty());
  std::optional<blob> back;
  // Length 0 is valid for a stream that holds nothing. The result is an empty blob, which is not
  // the same as the null that marks a failure.
  ASSERT_TRUE(z.of_uncompress(*out, 0, back));
  EXPECT_TRUE(back->empty());
  EXPECT_TRUE(rec.calls().empty());
}

// The name becomes part of the test's name, where googletest takes only letters, digits and
// underscores, and it must be unique within the table.
struct RoundTrip {
  const char* name;
  blob data;
};

class NZlibRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(NZlibRoundTrip, ExactLargerAndOneShort) {
  const blob& data = GetParam().data;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> stream;
  ASSERT_TRUE(z.of_compress(data, stream));
  // zlib reads the stream first. Otherwise an error made in compressing and undone in
  // uncompressing would pass unseen.
  EXPECT_EQ(zlib_uncompress(*stream, data.size()), data);

  std::optional<blob> out;
  ASSERT_TRUE(z.of_uncompress(*stream, static_cast<std::uint32_t>(data.size()), out));
  EXPECT_EQ(*out, data);
  // Spare room must not show: the result is cut to the bytes produced, without 4096 bytes of
  // padding.
  ASSERT_TRUE(z.of_uncompress(*stream, static_cast<std::uint32_t>(data.size() + 4096), out));
  EXPECT_EQ(*out, data);
  EXPECT_TRUE(rec.calls().empty());

  // For an empty source the length minus one would wrap round to 4294967295 and ask for far more
  // room instead of less.
  if (data.empty()) return;
  // Old content is put in first, so that the null below is seen to come from the failed call.
  out = blob{1, 2, 3};
  EXPECT_FALSE(z.of_uncompress(*stream, static_cast<std::uint32_t>(data.size() - 1), out));
  EXPECT_FALSE(out.has_value());
  expect_one_box(rec, kUncompress, kNoRoom);
}

// The two pieces of 9276500 bytes differ only in how well they pack. The 20,000,000 zeros come
// close to deflate's limit of roughly 1000 to 1, so a bound on the output worked out from the
// stream's length must be at least that generous or this case fails.
INSTANTIATE_TEST_SUITE_P(Data, NZlibRoundTrip,
                         ::testing::Values(RoundTrip{"one_byte", blob{0x41}}, RoundTrip{"text_1000", text_bytes(1000)},
                                           RoundTrip{"random_1000", random_bytes(1000, 1)},
                                           RoundTrip{"random_piece", random_bytes(9276500, 2)},
                                           RoundTrip{"text_piece", text_bytes(9276500)},
                                           RoundTrip{"zeros_20mb", blob(20000000, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NZlibCompress, BlobAndSpanFormsAgree) {
  n_zlib z;
  const blob data = text_bytes(50000);
  std::optional<blob> a, b;
  ASSERT_TRUE(z.of_compress(data, a));
  ASSERT_TRUE(z.of_compress(platform::byte_span(data).subspan(0, 50000), b));
  EXPECT_EQ(a, b);
  std::optional<blob> part;
  // Takes bytes 100 to 1099 from the middle of the blob. An overload that went back to the start
  // of the underlying data would restore the wrong bytes here.
  ASSERT_TRUE(z.of_compress(platform::byte_span(data).subspan(100, 1000), part));
  std::optional<blob> back;
  ASSERT_TRUE(z.of_uncompress(platform::byte_span(*part), 1000, back));
  EXPECT_EQ(*back, blob(data.begin() + 100, data.begin() + 1100));
}

struct Corrupt {
  const char* name;
  blob stream;
};

// Made with zlib directly, so the damaged streams do not depend on of_compress. compressBound
// gives the worst-case length, so the call cannot run out of room. The same source gives the same
// stream each time.
blob good_stream() {
  const blob data = text_bytes(5000);
  uLongf n = compressBound(data.size());
  blob out(n);
  ::compress(out.data(), &n, data.data(), data.size());
  out.resize(n);
  return out;
}

// Works on its own copy of the stream. XOR with 0xFF inverts all eight bits, so the byte is sure
// to change: 0x78, zlib's usual first byte, becomes 0x87, which names no known method. The
// position must lie inside the stream.
blob flipped(blob b, std::size_t at) {
  b[at] ^= 0xFF;
  return b;
}

// The new length must not exceed the old one, or resize would add zeros instead of cutting.
blob cut(blob b, std::size_t n) {
  b.resize(n);
  return b;
}

class NZlibCorrupt : public ::testing::TestWithParam<Corrupt> {};

TEST_P(NZlibCorrupt, ShowsCorruptedAndGivesNull) {
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> out = blob{9};
  // 5000 is the true length of the data behind the damaged streams, so lack of room cannot be what
  // makes the call fail.
  EXPECT_FALSE(z.of_uncompress(GetParam().stream, 5000, out));
  EXPECT_FALSE(out.has_value());
  expect_one_box(rec, kUncompress, kCorrupt);
}

// An empty or cut stream counts as corrupted and not as short of room, because the input ends
// before its end mark. In bad_checksum the last byte belongs to the Adler-32 value, so the data
// unpacks in full and only the final comparison fails.
INSTANTIATE_TEST_SUITE_P(Streams, NZlibCorrupt,
                         ::testing::Values(Corrupt{"plain_text", platform::to_blob("this is not a zlib stream")},
                                           Corrupt{"empty", blob{}}, Corrupt{"truncated", cut(good_stream(), 40)},
                                           Corrupt{"bad_header", flipped(good_stream(), 0)},
                                           Corrupt{"bad_checksum", flipped(good_stream(), good_stream().size() - 1)},
                                           Corrupt{"random", random_bytes(3000, 7)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NZlibCompress2, LevelsZeroAndNineRestore) {
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  const blob data = text_bytes(100000);
  std::optional<blob> s0, s9, sdef, s1;
  ASSERT_TRUE(z.of_compress2(data, s0, 0));
  ASSERT_TRUE(z.of_compress2(data, s9, 9));
  ASSERT_TRUE(z.of_compress2(data, sdef, 4294967295u));  // reaches zlib as -1
  ASSERT_TRUE(z.of_compress(data, s1));
  EXPECT_GT(s0->size(), data.size());  // stored: no compression
  EXPECT_LT(s9->size(), data.size() / 10);
  // Level -1 is zlib's default, so the stream must match the one from of_compress byte for byte.
  EXPECT_EQ(*sdef, *s1);
  for (const auto* s : {&s0, &s9}) {
    std::optional<blob> out;
    ASSERT_TRUE(z.of_uncompress(**s, 100000, out));
    EXPECT_EQ(*out, data);
  }
  EXPECT_TRUE(rec.calls().empty());
}

// zlib takes levels -1 to 9 and answers others with Z_STREAM_ERROR, which is -2. That return code
// is the number in the message, not the level: 10 gives the same text as 4294967294, which happens
// to reach zlib as -2.
TEST(NZlibCompress2, LevelTenIsUndefinedErrorMinusTwo) {
  for (std::uint32_t level : {10u, 4294967294u}) {
    // A new recorder for each level, as expect_one_box counts the calls since the recorder was
    // made.
    platform::ScopedMessageBoxRecorder rec;
    n_zlib z;
    std::optional<blob> out = blob{1};
    EXPECT_FALSE(z.of_compress2(text_bytes(100), out, level));
    EXPECT_FALSE(out.has_value());
    expect_one_box(rec, kCompress2, "Undefined error: -2");
  }
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> out = blob{1};
  EXPECT_FALSE(z.of_compress2(std::string("abc"), out, 10));
  EXPECT_FALSE(out.has_value());
  expect_one_box(rec, kCompress2, "Undefined error: -2");
}

TEST(NZlibUncompress, UnallocatableLengthIsNotEnoughMemory) {
  n_zlib z;
  const blob stream = good_stream();
  // 2147483648 is the first length above the largest blob, 2147483647. The three values are
  // refused even though the stream holds just 5000 bytes.
  for (std::uint32_t n : {4000000000u, 2147483648u, 4294967295u}) {
    platform::ScopedMessageBoxRecorder rec;
    std::optional<blob> out = blob{1};
    EXPECT_FALSE(z.of_uncompress(stream, n, out));
    EXPECT_FALSE(out.has_value());
    expect_one_box(rec, kUncompress, kNoMemory);
  }
  platform::ScopedMessageBoxRecorder rec;
  std::string text = "x";
  EXPECT_FALSE(z.of_uncompress(stream, 4000000000u, text));
  // A plain string has no null, so failure shows as empty text, and the old "x" must be gone.
  EXPECT_EQ(text, "");
  expect_one_box(rec, kUncompress, kNoMemory);
}

TEST(NZlibUncompress, HugeButAllowedLengthCostsNoHugeBuffer) {
  // The largest blob length: the stream cannot yield that much, so the work
  // buffer stays small and the result is cut to the bytes produced.
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> out;
  ASSERT_TRUE(z.of_uncompress(good_stream(), 2147483647u, out));
  EXPECT_EQ(*out, text_bytes(5000));
  // The size would be 5000 even if two gigabytes were still reserved behind it, so the capacity is
  // what has to be checked.
  EXPECT_LE(out->capacity(), 200000u);
  EXPECT_TRUE(rec.calls().empty());
}

// Linux gives ru_maxrss in KiB, and the limits below rely on that: 256L * 1024 stands for 256 MiB.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Peak RSS is a high-water mark: each of these checks is its own test, so
// that one test's peak cannot hide another's (ctest runs each in its own
// process).
TEST(NZlibUncompress, LengthFarAboveTheDataIsNotFilledOrTouched) {
  // A piece length from outside (1,000,000,000 for a 1.2 MB piece) must not
  // make the process fill and hold a gigabyte on the way to the real bytes.
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  const blob data = random_bytes(1200000, 21);
  std::optional<blob> stream;
  ASSERT_TRUE(z.of_compress(data, stream));
  // Read after the data and the stream exist, so that their memory belongs to the starting point
  // and not to the growth.
  const long before = peak_rss_kib();
  std::optional<blob> out;
  // At deflate's limit of about 1000 to 1, a stream of 1.2 MB could really hold this much. Its
  // length therefore cannot rule the request out, unlike in the test with the small stream above.
  ASSERT_TRUE(z.of_uncompress(*stream, 1000000000u, out));
  EXPECT_EQ(*out, data);
  EXPECT_LT(peak_rss_kib() - before, 256L * 1024) << "peak RSS grew by " << (peak_rss_kib() - before) / 1024 << " MiB";
  EXPECT_TRUE(rec.calls().empty());
}

TEST(NZlibUncompress, TextLengthFarAboveTheTextIsNotFilledOrTouched) {
  // 300,000,000 characters give 900,000,000 bytes of room for a 1.2 MB text.
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  const std::string source_text = random_text(1200000);
  std::optional<blob> stream;
  ASSERT_TRUE(z.of_compress(source_text, stream));
  const long before = peak_rss_kib();
  std::string text;
  ASSERT_TRUE(z.of_uncompress(*stream, 300000000u, text));
  EXPECT_EQ(text, source_text);
  EXPECT_LT(peak_rss_kib() - before, 256L * 1024) << "peak RSS grew by " << (peak_rss_kib() - before) / 1024 << " MiB";
  EXPECT_TRUE(rec.calls().empty());
}

struct TextCase {
  const char* name;
  std::string text;
};

class NZlibText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NZlibText, StringFormsRestoreTheTextExactly) {
  const std::string& text = GetParam().text;
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::optional<blob> stream;
  ASSERT_TRUE(z.of_compress(text, stream));
  // The bytes compressed are the text's UTF-8 bytes.
  EXPECT_EQ(zlib_uncompress(*stream, text.size() + 1), platform::to_blob(text));
  // The string form takes its length in characters, while text.size() counts bytes. The two differ
  // as soon as the text has Chinese in it.
  const auto chars = static_cast<std::uint32_t>(platform::len(text));
  std::string out = "previous";
  ASSERT_TRUE(z.of_uncompress(*stream, chars, out));
  EXPECT_EQ(out, text);
  ASSERT_TRUE(z.of_uncompress(*stream, chars + 10, out));
  EXPECT_EQ(out, text);
  EXPECT_TRUE(rec.calls().empty());
  // With no characters, the length minus one below would wrap round to 4294967295.
  if (chars == 0) return;
  out = "previous";
  // One character short must fail even where the bytes would fit. The ascii case has 21
  // characters: a length of 20 gives 60 bytes of room at three per character, enough for the 21
  // bytes, so the characters must be counted after unpacking.
  EXPECT_FALSE(z.of_uncompress(*stream, chars - 1, out));
  EXPECT_EQ(out, "");
  expect_one_box(rec, kUncompress, kNoRoom);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// In chinese_only each character needs its full three bytes, so 4 characters fill all 12 bytes of
// room. The surrogates case has characters of four bytes. The long case has 20000 rows of 18
// characters and 30 bytes: 360,000 characters in 600,000 bytes.
INSTANTIATE_TEST_SUITE_P(Texts, NZlibText,
                         ::testing::Values(TextCase{"empty", ""}, TextCase{"one_char", "a"},
                                           TextCase{"ascii", "select * from sys_log"}, TextCase{"chinese", "检索成功!"},
                                           TextCase{"chinese_only", "错误提示"},
                                           TextCase{"mixed", "table(column=(type=char(20) name=用户 dbname=\"用户\"))"},
                                           TextCase{"surrogates", "日志 \xF0\x9F\x98\x80 ok \xF0\xA0\x80\x80"},
                                           TextCase{"long_chinese", repeat("数据窗口语法 datawindow(", 20000)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NZlibUncompress, StringFormFailureLeavesEmptyText) {
  platform::ScopedMessageBoxRecorder rec;
  n_zlib z;
  std::string out = "keep?";
  EXPECT_FALSE(z.of_uncompress(platform::to_blob("garbage"), 100, out));
  EXPECT_EQ(out, "");
  expect_one_box(rec, kUncompress, kCorrupt);
}

TEST(NZlibCompress, StringFormMatchesBlobFormOfItsBytes) {
  n_zlib z;
  const std::string text = "检索成功! retrieve ok";
  std::optional<blob> a, b;
  ASSERT_TRUE(z.of_compress(text, a));
  ASSERT_TRUE(z.of_compress(platform::to_blob(text), b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(z.of_compress2(text, a, 9));
  ASSERT_TRUE(z.of_compress2(platform::to_blob(text), b, 9));
  EXPECT_EQ(a, b);
}

TEST(NZlibVersion, IsTheLibraryVersionUnpadded) {
  n_zlib z;
  EXPECT_EQ(z.of_zlibversion(), std::string(zlibVersion()));
  // ZLIB_VERSION comes from the header used in compiling, zlibVersion() from the library in use.
  // The test also fails if those two differ.
  EXPECT_EQ(z.of_zlibversion(), ZLIB_VERSION);
  // MatchesRegex must match the whole string, so a trailing space would fail.
  EXPECT_THAT(z.of_zlibversion(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+(\\.[0-9]+)*"));
}

TEST(NZlibBindings, Crc32AndBuffersNeverBeyondTheirSize) {
  const blob check = platform::to_blob("123456789");
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(n_zlib::crc32(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(n_zlib::crc32(0, check, 1000), 0xCBF43926u);  // cut to the blob
  EXPECT_EQ(n_zlib::crc32(0, check, 0), 0u);
  // The result of the first part is the start value for the second, so a CRC taken piece by piece
  // equals that of the whole.
  EXPECT_EQ(n_zlib::crc32(n_zlib::crc32(0, platform::to_blob("1234"), 4), platform::to_blob("56789"), 5), 0xCBF43926u);

  const blob data = text_bytes(10000);
  blob dest(100);
  // The length is room on the way in and bytes written on the way out. Taken at its word here, it
  // would let zlib write beyond the 100 bytes.
  std::uint32_t destlen = 1000000;  // more than dest holds: cut to 100
  EXPECT_EQ(n_zlib::compress(dest, destlen, data, 10000), n_zlib::z_buf_error);
  dest.assign(n_zlib::compress_capacity(10000), 0);
  destlen = static_cast<std::uint32_t>(dest.size());
  ASSERT_EQ(n_zlib::compress2(dest, destlen, data, 10000, 9), n_zlib::z_ok);
  // Drops the unused room, so that the blob holds exactly the stream whose length the call
  // returned.
  dest.resize(destlen);
  blob back(10000);
  std::uint32_t backlen = 10000;
  ASSERT_EQ(n_zlib::uncompress(back, backlen, dest, destlen), n_zlib::z_ok);
  EXPECT_EQ(backlen, 10000u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(n_zlib::zlibversion(), zlibVersion());
}

}  // namespace
