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

TEST(DateTime, NowIsValid) {
  EXPECT_TRUE(is_valid(now_datetime()));
  EXPECT_GE(today().year, 2024);
  EXPECT_EQ(parse_time("23:59:58"), (Time{23, 59, 58, 0}));
}

}  // namespace
}  // namespace platform
