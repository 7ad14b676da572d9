#include "platform/any.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Any, ClassNamesOfEveryType) {
  const std::pair<any, std::string_view> cases[] = {
      {any(), ""},
      {any("abc"), "string"},
      {any(std::string("x")), "string"},
      {any(Date{2024, 1, 2}), "date"},
      {any(Time{1, 2, 3, 0}), "time"},
      {any(DateTime{}), "datetime"},
      {any(std::int16_t{1}), "integer"},
      {any(std::uint16_t{1}), "uint"},
      {any(5), "long"},
      {any(5u), "ulong"},
      {any(5L), "longlong"},
      {any(5LL), "longlong"},
      {any(1.5f), "real"},
      {any(1.5), "double"},
      {any::decimal("12.50"), "decimal"},
      {any(true), "boolean"},
      {any(u'中'), "char"},
      {any(blob{1, 2}), "blob"},
      {any::null_of(any::Type::Long), "long"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(value.class_name(), name);
}

TEST(Any, ArraysAndUpperBound) {
  EXPECT_EQ(any(5).upper_bound(), -1);
  EXPECT_EQ(any().upper_bound(), -1);
  EXPECT_EQ(any::array({}).upper_bound(), 0);
  const any a = any::array({any("a"), any(2)});
  EXPECT_TRUE(a.is_array());
  EXPECT_EQ(a.upper_bound(), 2);
  EXPECT_EQ(a.items()[1], any(2));
}

TEST(Any, Conversions) {
  EXPECT_EQ(any(5).to_double(), 5.0);
  EXPECT_EQ(any(4000000000u).to_double(), 4000000000.0);
  EXPECT_EQ(any::decimal("-12.25").to_double(), -12.25);
  EXPECT_TRUE(any::decimal("12,5").is_null());
  EXPECT_EQ(any(true).to_double(), 1.0);
  EXPECT_EQ(any(u'A').to_double(), 65.0);
  EXPECT_EQ(any(Time{1, 0, 30, 500000}).to_double(), 3630.5);
  EXPECT_EQ(any("42.5").to_double(), 42.5);
  EXPECT_EQ(any("abc").to_double(), 0.0);
  EXPECT_EQ(any(blob{1}).to_double(), 0.0);
  EXPECT_EQ(any::null_of(any::Type::Double).to_double(), std::nullopt);
  EXPECT_EQ(any(Date{2024, 2, 29}).to_datetime(), (DateTime{{2024, 2, 29}, {0, 0, 0, 0}}));
  EXPECT_EQ(any(5).to_datetime(), std::nullopt);
  EXPECT_EQ(any("x").to_string(), "x");
  EXPECT_EQ(any::null_of(any::Type::String).to_string(), std::nullopt);
}

}  // namespace
}  // namespace platform
