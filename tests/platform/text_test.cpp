#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/array.h"

namespace platform {
namespace {

TEST(Text, LenCountsUtf16CodeUnits) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"检索成功!", 5},
      {"\xF0\x9F\x98\x80", 2},  // outside the BMP: a surrogate pair
      {"a\xFF" "b", 3},         // a bad byte counts as one replacement character
      {"\xE6\xA3", 2},          // truncated sequence: one replacement per byte
  };
  for (const auto& c : cases) EXPECT_EQ(len(c.text), c.units) << c.text;
}

TEST(Text, Utf16leRoundTrip) {
  const std::string text = "SYS_LOG 错误 \xF0\x9F\x98\x80";
  const blob bytes = to_utf16le(text);
  ASSERT_EQ(bytes.size(), len(text) * 2);
  EXPECT_EQ(bytes[0], 'S');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(from_utf16le(bytes), text);
  // An odd last byte and an unpaired surrogate become U+FFFD.
  EXPECT_EQ(from_utf16le(blob{'A', 0, 'B'}), "A\xEF\xBF\xBD");
  EXPECT_EQ(from_utf16le(blob{0x00, 0xD8, 'x', 0}), "\xEF\xBF\xBDx");
}

TEST(Text, BlobIsUtf8) {
  EXPECT_EQ(to_blob("ab"), (blob{'a', 'b'}));
  EXPECT_EQ(to_blob("提").size(), 3u);
  EXPECT_EQ(string_from_blob(to_blob("提示")), "提示");
  EXPECT_TRUE(is_valid_utf8(to_blob("提示")));
  EXPECT_FALSE(is_valid_utf8(blob{0xC3}));
  EXPECT_EQ(string_from_blob(blob{'a', 0xC3}), "a\xEF\xBF\xBD");
}

TEST(Text, PositionalFunctionsCountCharacters) {
  const std::string s = "数据abc数据";
  EXPECT_EQ(left(s, 2), "数据");
  EXPECT_EQ(right(s, 3), "c数据");
  EXPECT_EQ(mid(s, 3, 3), "abc");
  EXPECT_EQ(mid(s, 6), "数据");
  EXPECT_EQ(mid(s, 99), "");
  EXPECT_EQ(pos(s, "数据"), 1u);
  EXPECT_EQ(pos(s, "数据", 2), 6u);
  EXPECT_EQ(pos(s, "x"), 0u);
  EXPECT_EQ(pos(s, ""), 0u);
  EXPECT_EQ(lastpos(s, "数据"), 6u);
  EXPECT_EQ(replace(s, 3, 3, "-"), "数据-数据");
  EXPECT_EQ(right("ab", 5), "ab");
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(trim("  a b \t"), "a b \t");
  EXPECT_EQ(trim(" \r\n a b \t", true), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(upper("pbselect( 数"), "PBSELECT( 数");
  EXPECT_EQ(lower("ABC"), "abc");
  EXPECT_TRUE(iequals("DataWindow.Processing", "datawindow.processing"));
  EXPECT_FALSE(iequals("a", "ab"));
}

TEST(Array, GrowOnWriteAndNullPastEnd) {
  std::vector<long> a;
  set_item(a, 3, 7L);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[2], 7);
  EXPECT_EQ(get_item(a, 3), 7);
  EXPECT_EQ(get_item(a, 4), std::nullopt);
  EXPECT_EQ(get_item(a, 0), std::nullopt);
  set_item(a, 1, 5L);
  EXPECT_EQ(a.size(), 3u);
}

}  // namespace
}  // namespace platform
