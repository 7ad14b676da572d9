#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTime, ParsesAndFormats) {
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;
  } cases[] = {
      {"2012-12-31T23:59:58", true, "2012-12-31T23:59:58"},
      {"2012-12-31 23:59:58.5", true, "2012-12-31T23:59:58.500000"},
      {"2024-02-29", true, "2024-02-29T00:00:00"},
      {"2023-02-29", false, ""},
      {"2012-12-31T24:00:00", false, ""},
      {"2012-12-31T10:00:00Z", true, "2012-12-31T10:00:00"},
      {"2012-12-31T10:00:00+08:00", true, "2012-12-31T10:00:00"},
      {"2012-12-31T10:00", true, "2012-12-31T10:00:00"},
      {"12-31-2012", false, ""},
      {"2012-12-31T10:00:00junk", false, ""},
  };
  for (const auto& c : cases) {
    const auto dt = parse_iso8601(c.text);
    ASSERT_EQ(dt.has_value(), c.ok) << c.text;
    if (dt) {
      EXPECT_EQ(to_iso8601(*dt), c.formatted) << c.text;
    }
  }
}

// The range of every part holds whatever follows it: a zone suffix too.
TEST(DateTime, RangesHoldBeforeAZone) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2024-12-31T25:00:00Z", false},      {"2024-12-31T23:60:00Z", false},       {"2024-12-31T23:00:60Z", false},
      {"2024-12-31T24:00:00+08:00", false}, {"2024-12-31T23:59:59.999999Z", true}, {"2024-12-31T10:00:00+14:00", true},
      {"2024-12-31T10:00:00-14:00", true},  {"2024-12-31T10:00:00+14:01", false},  {"2024-12-31T10:00:00+15:00", false},
      {"2024-12-31T10:00:00+99:99", false}, {"2024-12-31T10:00:00+05:60", false},  {"2024-12-31T10:00:00+0530", true},
      {"2024-12-31T10:00:00+0560", false},  {"2024-12-31T10:00:00+5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso8601(c.text).has_value(), c.ok) << c.text;
    // The same time alone.
    const std::string_view time = std::string_view(c.text).substr(11);
    EXPECT_EQ(parse_time(time).has_value(), c.ok) << time;
  }
  const struct {
    const char* text;
    bool ok;
  } times[] = {
      {"99:99:99Z", false},  {"12:61Z", false},      {"12:59Z", true},        {"24:00Z", false},
      {"23:59-00:00", true}, {"23:59+14:30", false}, {"23:59:59+1400", true},
  };
  for (const auto& c : times) EXPECT_EQ(parse_time(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_time("12:59Z"), (Time{12, 59, 0, 0}));
  EXPECT_EQ(parse_iso8601("2024-12-31T10:00:00+14:00"), (DateTime{{2024, 12, 31}, {10, 0, 0, 0}}));
}

TEST(DateTime, NowIsValid) {
  EXPECT_TRUE(is_valid(now_datetime()));
  EXPECT_GE(today().year, 2024);
  EXPECT_EQ(parse_time("23:59:58"), (Time{23, 59, 58, 0}));
}

}  // namespace
}  // namespace platform
