#include <gtest/gtest.h>

#include "datawindow/display.h"
#include "datawindow/value.h"

namespace dw = datawindow;
using dw::Value;

namespace {

dw::ColumnType type(const char* t) { return *dw::ColumnType::parse(t); }

TEST(Value, Coerce) {
  struct Case {
    Value in;
    const char* type;
    std::optional<Value> out;
  };
  const Case cases[] = {
      {Value(), "long", Value()},
      {Value("42"), "long", Value(42)},
      {Value(" 42 "), "long", Value(42)},
      {Value("-7.9"), "long", Value(-7)},
      {Value("abc"), "long", std::nullopt},
      {Value(2.5), "long", Value(2)},
      {Value(1e300), "long", std::nullopt},
      {Value(3), "number", Value(3.0)},
      {Value("0.25"), "number", Value(0.25)},
      {Value(3), "decimal(2)", Value(dw::Decimal{"3"})},
      {Value(1.005), "decimal(2)", Value(dw::Decimal{"1.00"})},
      {Value("007.50"), "decimal(2)", Value(dw::Decimal{"7.50"})},
      {Value("-0.0"), "decimal(2)", Value(dw::Decimal{"0.0"})},
      {Value(12), "char(10)", Value("12")},
      {Value(0.5), "char(10)", Value("0.5")},
      {Value("2024-02-29"), "date", Value(platform::Date{2024, 2, 29})},
      {Value("2023-02-29"), "date", std::nullopt},
      {Value("2024-02-29 13:14:15"), "datetime", Value(platform::DateTime{{2024, 2, 29}, {13, 14, 15}})},
      {Value(platform::Date{2024, 1, 2}), "datetime", Value(platform::DateTime{{2024, 1, 2}, {}})},
      {Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5}}), "date", Value(platform::Date{2024, 1, 2})},
      {Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5}}), "time", Value(platform::Time{3, 4, 5})},
      {Value("10:11:12"), "time", Value(platform::Time{10, 11, 12})},
      {Value(platform::Time{25, 0, 0}), "time", std::nullopt},
      {Value(dw::Decimal{"01"}), "decimal(0)", std::nullopt},
      {Value("ab"), "blob", Value(platform::blob{'a', 'b'})},
      {Value(platform::blob{1}), "long", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = dw::coerce(c.in, type(c.type));
    EXPECT_EQ(got, c.out) << c.in.to_text() << " -> " << c.type;
  }
}

TEST(Value, FromText) {
  EXPECT_EQ(dw::value_from_text("", type("long")), Value());
  EXPECT_EQ(dw::value_from_text("", type("char(5)")), Value(""));
  EXPECT_EQ(dw::value_from_text("  ", type("date")), Value());
  EXPECT_EQ(dw::value_from_text("x", type("date")), std::nullopt);
}

// Zoned text is range-checked like text without a zone.
TEST(Value, ZonedTextIsRangeChecked) {
  const struct {
    const char* text;
    const char* type;
    std::optional<Value> out;
  } cases[] = {
      {"2024-12-31T25:00:00Z", "datetime", std::nullopt},
      {"2024-12-31T10:00:00+14:01", "datetime", std::nullopt},
      {"2024-12-31T10:00:00Z", "datetime", Value(platform::DateTime{{2024, 12, 31}, {10, 0, 0}})},
      {"2024-12-31T25:00:00Z", "date", std::nullopt},
      {"99:99:99Z", "time", std::nullopt},
      {"12:61Z", "time", std::nullopt},
      {"12:34:56+99:99", "time", std::nullopt},
      {"12:34:56Z", "time", Value(platform::Time{12, 34, 56})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dw::coerce(Value(c.text), type(c.type)), c.out) << c.text << " -> " << c.type;
    EXPECT_EQ(dw::value_from_text(c.text, type(c.type)), c.out) << c.text << " -> " << c.type;
  }
}

TEST(Value, Text) {
  EXPECT_EQ(Value(0.1).to_text(), "0.1");
  EXPECT_EQ(Value(1e21).to_text(), "1e+21");
  EXPECT_EQ(Value(-3).to_text(), "-3");
  EXPECT_EQ(Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5, 6}}).to_text(), "2024-01-02 03:04:05.000006");
  EXPECT_EQ(Value().to_text(), "");
}

TEST(Display, Formats) {
  struct Case {
    Value v;
    const char* format;
    const char* shown;
  };
  const Case cases[] = {
      {Value(12), "[general]", "12"},
      {Value(12), "[GENERAL]", "12"},
      {Value("abc"), "[general]", "abc"},
      {Value(platform::DateTime{{2024, 5, 6}, {7, 8, 9, 500}}), "[shortdate] [time]", "2024-05-06 07:08:09"},
      {Value(platform::Date{2024, 5, 6}), "[shortdate] [time]", "2024-05-06"},
      {Value(platform::Time{7, 8, 9}), "[time]", "07:08:09"},
      {Value(), "[general]", ""},
      {Value(5), "", "5"},
      {Value(5), "#,##0.00", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(dw::format_value(c.v, c.format), c.shown) << c.format;
}

TEST(Display, OnlyGetRowIsComputed) {
  EXPECT_EQ(dw::evaluate_compute("getrow()", 3), Value(3));
  EXPECT_EQ(dw::evaluate_compute(" GetRow ( ) ", 1), Value(1));
  EXPECT_EQ(dw::evaluate_compute("getrow() + 1", 1), std::nullopt);
  EXPECT_EQ(dw::evaluate_compute("sum(id for all)", 1), std::nullopt);
}

}  // namespace
