// The traditional zip cipher and the entry coders on their own.
#include <gtest/gtest.h>
#include <zlib.h>

#include "pkware_crypt.h"
#include "zip_test_util.h"

namespace {

using quilltest::zip::blob;
using quilltest::zip::sample;

// Encodes `data` into the raw bytes of an encrypted entry.
blob encode(const blob& data, const std::string& password, std::uint32_t crc_for_check) {
  // The encoder pushes its output through the lambda below, which appends to raw and returns 0 for
  // success. The lambda holds raw by reference, and raw is complete once finish() has run.
  blob raw;
  compression::pkware::EntryEncoder enc(password, crc_for_check, Z_DEFAULT_COMPRESSION, 8, Z_DEFAULT_STRATEGY,
                                        [&](const std::uint8_t* b, unsigned n) {
                                          raw.insert(raw.end(), b, b + n);
                                          return 0;
                                        });
  EXPECT_EQ(enc.status(), 0);
  // In uneven pieces, as callers write.
  std::size_t at = 0, piece = 1;
  // Empty data skips the loop, so finish() alone has to produce a valid entry.
  while (at < data.size()) {
    const std::size_t n = std::min(piece, data.size() - at);
    EXPECT_EQ(enc.write(data.data() + at, n), 0);
    at += n;
    // Sizes run 1, 4, 13, 40, 121 and so on. For 70000 bytes the tenth piece is 29524 and ends at
    // 44281, so the next, 88573, is cut to the remaining 25719.
    piece = piece * 3 + 1;
  }
  EXPECT_EQ(enc.finish(), 0);
  EXPECT_EQ(enc.size(), data.size());
  EXPECT_EQ(enc.crc(), ::crc32(0, data.data(), static_cast<uInt>(data.size())));
  return raw;
}

// The two results stay apart because a wrong CRC shows up at close, after reads that all
// succeeded.
struct Decoded {
  int status = 0;  // last read result
  int close = 0;
  blob data;
};

Decoded decode(const blob& raw, const std::string& password, int method, std::uint8_t check, std::uint32_t crc,
               std::uint64_t size) {
  std::size_t at = 0;
  compression::pkware::EntryDecoder dec(password, method, check, crc, size, [&](std::uint8_t* b, unsigned n) {
    // Once raw is used up, take is 0 and the decoder sees the end of its input. That is how a
    // truncated entry looks to it.
    const std::size_t take = std::min<std::size_t>(n, raw.size() - at);
    std::copy_n(raw.data() + at, take, b);
    at += take;
    return static_cast<int>(take);
  });
  Decoded d;
  // Smaller than the larger samples, so decoding has to carry its state over many reads. The loop
  // stops at 0 (end) or a negative code, and d.status keeps that last value.
  std::uint8_t buf[1000];
  while ((d.status = dec.read(buf, sizeof buf)) > 0) d.data.insert(d.data.end(), buf, buf + d.status);
  // Runs after a failed read too, so a test can check both results of the same entry.
  d.close = dec.close();
  return d;
}

TEST(PkwareKeys, EncryptThenDecryptRestoresAndChangesTheBytes) {
  blob data = sample(1000, 1, false);
  const blob original = data;
  // The cipher's keys change with each byte processed, so every pass starts from a fresh Keys
  // object. The wrong password differs only in the case of its first letter.
  compression::pkware::Keys enc("password"), dec("password"), wrong("Password");
  enc.encrypt(data.data(), data.size());
  EXPECT_NE(data, original);
  // Taken while data is still encrypted, because decrypt works in place.
  blob copy = data;
  dec.decrypt(data.data(), data.size());
  EXPECT_EQ(data, original);
  wrong.decrypt(copy.data(), copy.size());
  EXPECT_NE(copy, original);
}

TEST(PkwareKeys, CheckByteRule) {
  // CRC high byte normally; with a data descriptor (bit 3) the DOS time's high byte.
  EXPECT_EQ(compression::pkware::check_byte(0x0001, 0xA1B2C3D4u, 0x5566AB12u), 0xA1);
  // 0x0009 has bit 3 set, so the low word of the DOS value, 0xAB12, supplies its high byte 0xAB.
  EXPECT_EQ(compression::pkware::check_byte(0x0009, 0xA1B2C3D4u, 0x5566AB12u), 0xAB);
  // Bit 11 is set as well (0x0809) and must not change the choice.
  EXPECT_EQ(compression::pkware::check_byte(0x0809, 0, 0x0000FF00u), 0xFF);
}

TEST(PkwareCoder, RoundTripsTextBinaryAndEmpty) {
  for (const blob& data : {sample(200000, 2, true), sample(70000, 3, false), blob{}}) {
    const std::uint32_t crc = ::crc32(0, data.data(), static_cast<uInt>(data.size()));
    const blob raw = encode(data, "pw", crc);
    // Holds for the empty blob too: the encryption header is written even when there is no data.
    ASSERT_GE(raw.size(), compression::pkware::kHeaderSize);
    const Decoded d = decode(raw, "pw", 8, static_cast<std::uint8_t>(crc >> 24), crc, data.size());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.close, 0);
    EXPECT_EQ(d.data, data);
  }
}

// Builds the entry by hand, since encode() deflates: 12 header bytes whose last is the check byte,
// then the plain data. One Keys object encrypts both in a single run, as the data continue the key
// stream the header began.
TEST(PkwareCoder, StoredEntriesDecode) {
  const blob data = sample(5000, 4, false);
  const std::uint32_t crc = ::crc32(0, data.data(), static_cast<uInt>(data.size()));
  blob raw(12 + data.size(), 0);
  raw[11] = static_cast<std::uint8_t>(crc >> 24);
  std::copy(data.begin(), data.end(), raw.begin() + 12);
  compression::pkware::Keys("k").encrypt(raw.data(), raw.size());
  const Decoded d = decode(raw, "k", 0, static_cast<std::uint8_t>(crc >> 24), crc, data.size());
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.data, data);
  // Longer or shorter than recorded: a failed read.
  EXPECT_LT(decode(raw, "k", 0, static_cast<std::uint8_t>(crc >> 24), crc, data.size() - 1).status, 0);
  // Here the input ends one byte before the recorded size is reached.
  EXPECT_LT(decode(raw, "k", 0, static_cast<std::uint8_t>(crc >> 24), crc, data.size() + 1).status, 0);
}

struct BadCase {
  const char* what;
  std::string password;
  // The sum is narrowed to a byte, so 0xFF plus 1 becomes 0.
  int check_delta;  // added to the right check byte
  std::int64_t size_delta;
  std::uint32_t crc_xor;
  std::size_t cut;  // bytes cut from the end of the raw data
  int read_status;  // expected last read result
  int close_status;
};

// Each case bends one input of a good entry. Reads give kDataError for a wrong password as for
// damage, so the code does not tell them apart. A wrong recorded CRC lets the reads succeed and
// appears at close.
TEST(PkwareCoder, FailuresAreReportedNotDelivered) {
  const blob data = sample(100000, 5, true);
  const std::uint32_t crc = ::crc32(0, data.data(), static_cast<uInt>(data.size()));
  const blob raw = encode(data, "right", crc);
  const std::vector<BadCase> cases = {
      {"wrong password", "wrong", 0, 0, 0, 0, compression::pkware::kDataError, 0},
      {"check byte differs", "right", 1, 0, 0, 0, compression::pkware::kDataError, 0},
      {"recorded size too small", "right", 0, -1, 0, 0, compression::pkware::kDataError, 0},
      {"recorded size too large", "right", 0, 1, 0, 0, compression::pkware::kDataError, 0},
      {"truncated", "right", 0, 0, 0, 100, compression::pkware::kDataError, 0},
      {"only part of the header", "right", 0, 0, 0, raw.size() - 5, compression::pkware::kDataError, 0},
      {"recorded CRC differs", "right", 0, 0, 0x10, 0, 0, compression::pkware::kCrcError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t recorded = crc ^ c.crc_xor;
    // The header case cuts raw.size() - 5 bytes and so leaves 5 of the 12 header bytes.
    const blob cut(raw.begin(), raw.end() - static_cast<std::ptrdiff_t>(c.cut));
    // The check byte stays that of the real CRC unless the case changes it.
    const auto check = static_cast<std::uint8_t>((crc >> 24) + c.check_delta);
    const Decoded d = decode(cut, c.password, 8, check, recorded,
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(data.size()) + c.size_delta));
    EXPECT_EQ(d.status, c.read_status);
    EXPECT_EQ(d.close, c.close_status);
  }
  // Method 12 is neither stored (0) nor deflated (8), and has an error code of its own.
  EXPECT_EQ(decode(raw, "right", 12, 0, crc, data.size()).status, compression::pkware::kBadMethod);
}

}  // namespace
