/*
 * Checks the base64 encoder and decoder against fixed texts, malformed input and each other. The
 * encoder appends to a string, while the decoder fills a blob and returns whether the text was
 * valid.
 */
#include "wire/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace wire {
namespace {

std::string encode(std::string_view s) {
  std::string out;
  base64_append(out, platform::byte_span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  return out;
}

TEST(Base64, KnownVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(encode(plain), coded);
    platform::blob b;
    ASSERT_TRUE(base64_decode(coded, b)) << coded;
    EXPECT_EQ(std::string(b.begin(), b.end()), plain);
  }
}

TEST(Base64, AppendsToExistingText) {
  std::string out = "<a>";
  // The 16 bits split into 63, 63 and, padded with two zero bits, 56: "//4" and one "=".
  base64_append(out, platform::blob{0xFF, 0xFE});
  EXPECT_EQ(out, "<a>//4=");
}

TEST(Base64, DecodeSkipsXmlWhitespace) {
  platform::blob b;
  // The whitespace also falls inside a group of four and around its padding.
  ASSERT_TRUE(base64_decode(" Zm9v\r\nYmE\t= \n", b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "fooba");
}

TEST(Base64, DecodeRejectsMalformedText) {
  // Covers missing, excess and misplaced padding, text after the padding, characters outside the
  // alphabet and incomplete groups.
  const char* bad[] = {"Zg",       "Zg=",    "Z===", "Zm9v!",   "Zm9vY",    "Zm=v",
                       "Zg==Zg==", "Zg== x", "=Zg=", "Zm9\x80", "Zm9v====", "Z"};
  for (const char* t : bad) {
    platform::blob b;
    EXPECT_FALSE(base64_decode(t, b)) << t;
  }
}

TEST(Base64, RoundTripOfEveryLengthAndLargeBuffers) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  // Covers every remainder modulo 3 and both sides of 3072 bytes, which encode to exactly 4096
  // characters.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 3071u, 3072u, 3073u, 4095u, 4096u, 100000u, 1000003u}) {
    platform::blob src(n);
    for (auto& c : src) c = static_cast<std::uint8_t>(rng());
    std::string text;
    base64_append(text, src);
    EXPECT_EQ(text.size(), base64_encoded_size(n));
    platform::blob back;
    ASSERT_TRUE(base64_decode(text, back)) << n;
    EXPECT_EQ(back, src) << n;
  }
}

}  // namespace
}  // namespace wire
