// Typed cell values and column types of the DataWindow engine.
//
// A Value is what one cell of a row holds: null, a string (UTF-8), an integer
// (Long), a floating-point number (Number), a decimal kept as its exact text
// (Decimal), a date, a datetime, a time, or a blob. A ColumnType is the declared
// type of a table column ("char(20)", "long", "number", "decimal(2)", "date",
// "datetime", "time", "blob", ...); each column type stores one ValueKind.
// Both are plain value types: copy, compare and hash them freely.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/datetime.h"
#include "platform/text.h"

namespace datawindow {

// The kinds of value, numbered as the binary formats store them.
enum class ValueKind : std::uint8_t {
  Null = 0,
  String = 1,
  Long = 2,
  Number = 3,
  Decimal = 4,
  Date = 5,
  DateTime = 6,
  Time = 7,
  Blob = 8,
};
constexpr std::uint8_t kValueKindCount = 9;

std::string_view to_string(ValueKind kind);

// An exact decimal number, kept as its canonical text: an optional "-", at
// least one digit, optionally "." and at least one digit ("12.50", "-3", "0.1").
struct Decimal {
  std::string text;
  bool operator==(const Decimal&) const = default;

  // Parses decimal text (leading "+", blanks around it are accepted); nothing
  // when `s` is not a decimal number.
  static std::optional<Decimal> parse(std::string_view s);
  static Decimal from_double(double d, int scale);
  double to_double() const;
};

class Value {
 public:
  using Storage = std::variant<std::monostate, std::string, std::int64_t, double, Decimal, platform::Date,
                               platform::DateTime, platform::Time, platform::blob>;

  Value() = default;  // null
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(Decimal d) : v_(std::move(d)) {}
  Value(platform::Date d) : v_(d) {}
  Value(platform::DateTime dt) : v_(dt) {}
  Value(platform::Time t) : v_(t) {}
  Value(platform::blob b) : v_(std::move(b)) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return v_.index() == 0; }

  // Typed access; the value must be of that kind.
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::int64_t as_long() const { return std::get<std::int64_t>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const Decimal& as_decimal() const { return std::get<Decimal>(v_); }
  const platform::Date& as_date() const { return std::get<platform::Date>(v_); }
  const platform::DateTime& as_datetime() const { return std::get<platform::DateTime>(v_); }
  const platform::Time& as_time() const { return std::get<platform::Time>(v_); }
  const platform::blob& as_blob() const { return std::get<platform::blob>(v_); }

  // The numeric value of a Long, Number or Decimal; nothing for other kinds.
  std::optional<double> to_double() const;

  // The value as plain text, as the runtime's String() gives it: strings as
  // they are, numbers in shortest decimal form ("12", "0.5"), decimals as
  // their text, dates "YYYY-MM-DD", times "HH:MM:SS[.ffffff]", datetimes
  // "YYYY-MM-DD HH:MM:SS[.ffffff]", a blob as its bytes read as UTF-8; null as "".
  std::string to_text() const;

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  // The same kind and the same value; for a Number, NaN equals NaN (so that
  // a NaN that was not changed compares as unchanged; the bits travel as
  // they are) and 0 equals -0.
  bool operator==(const Value& o) const {
    const double* a = std::get_if<double>(&v_);
    const double* b = std::get_if<double>(&o.v_);
    if (a && b) return *a == *b || (std::isnan(*a) && std::isnan(*b));
    return v_ == o.v_;
  }

 private:
  Storage v_;
};

// Declared type of a table column.
enum class ColumnKind : std::uint8_t {
  Char,       // char(n): String
  Long,       // long: Long
  ULong,      // ulong: Long
  Int,        // int: Long
  Number,     // number: Number
  Real,       // real: Number
  Double,     // double: Number
  Decimal,    // decimal(n): Decimal, n digits after the point
  Date,       // date: Date
  DateTime,   // datetime: DateTime
  Timestamp,  // timestamp: DateTime
  Time,       // time: Time
  Blob,       // blob: Blob
};

struct ColumnType {
  ColumnKind kind = ColumnKind::Char;
  int size = 0;  // length of char(n), scale of decimal(n)

  bool operator==(const ColumnType&) const = default;

  ValueKind value_kind() const;
  // "char(20)", "long", "decimal(2)", ... as the syntax writes it.
  std::string to_string() const;
  // Parses a type as the syntax writes it (case-insensitive); nothing for an unknown type.
  static std::optional<ColumnType> parse(std::string_view text);
};

// True when a value can be stored and encoded: dates and times are valid
// calendar values, a decimal's text is canonical.
bool is_valid(const Value& v);

// `v` converted to the kind that `type` stores: null stays null; numbers
// convert between Long, Number and Decimal (a Number into a Long truncates
// toward zero); text converts to a number, a date or a time when it reads as
// one; a Date and a DateTime convert into each other; anything converts to a
// string through to_text(). Nothing when the value cannot be converted or
// is not valid (is_valid).
std::optional<Value> coerce(const Value& v, const ColumnType& type);

// The value that `text` stands for in a column of `type`, as AcceptText reads
// an edit: "" is null for every type but char. Nothing when it does not read.
std::optional<Value> value_from_text(std::string_view text, const ColumnType& type);

}  // namespace datawindow
