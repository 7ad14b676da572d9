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
      {"a\xFF"
       "b",
       3},              // a bad byte counts as one replacement character
      {"\xE6\xA3", 2},  // truncated sequence: one replacement per byte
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

TEST(Text, WhiteSpaceHasTwoMeanings) {
  struct Case {
    char c;
    bool whitespace;
    bool blank_or_newline;
  } cases[] = {
      {' ', true, true},   {'\t', true, true},
      {'\r', true, true},  {'\n', true, true},
      {'\f', true, false}, {'\v', true, false},
      {'a', false, false}, {'\0', false, false},
      {'~', false, false}, {static_cast<char>(0xA0), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_whitespace(c.c), c.whitespace) << static_cast<int>(c.c);
    EXPECT_EQ(is_blank_or_newline(c.c), c.blank_or_newline) << static_cast<int>(c.c);
  }
  EXPECT_EQ(trim_view("\f a b \v"), "\f a b \v");
  EXPECT_EQ(trim_view("\f a b \v", true), "a b");
  EXPECT_EQ(trim("  x  "), "x");
}

TEST(Text, TildeEscapes) {
  struct Case {
    std::string inside;
    std::optional<std::string> text;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"~\"q~\"", "\"q\""},
      {"~'~~", "'~"},
      {"~t~r~n~f~v~b", "\t\r\n\f\v\b"},
      {"~065~h61~o102", "AaB"},
      {"~h4A~H4a", "JJ"},
      {"~O101", "A"},
      {"~233", "\xC3\xA9"},  // U+00E9
      {"~255", "\xC3\xBF"},
      {"~x~.", "x."},
      {"~~065", "~065"},
      {"中~t文", "中\t文"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"end~", std::nullopt},
      {"~", std::nullopt},
      {"~25", std::nullopt},
      {"~2x5", std::nullopt},
      {"~256", std::nullopt},
      {"~h4", std::nullopt},
      {"~hZZ", std::nullopt},
      {"~o400", std::nullopt},
      {"~o08", std::nullopt},
      {"~000", std::nullopt},
      {"~h00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tilde_escapes(c.inside), c.text) << c.inside;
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
