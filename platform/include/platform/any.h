// platform::any: the runtime's "any" value, which knows the class name of what
// it holds.
//
// An any holds nothing (class_name() ""), one value of a runtime type, a null
// of a runtime type (class_name() is the type's, is_null() true), or an array
// of anys. class_name() gives the runtime's lower-case type name:
//   std::string "string", Date "date", Time "time", DateTime "datetime",
//   int16_t "integer", uint16_t "uint", int32_t "long", uint32_t "ulong",
//   int64_t / long long "longlong", float "real", double "double",
//   any::decimal(text) "decimal", bool "boolean", char16_t "char", blob "blob".
// upper_bound() is the array's length for an array and -1 for anything else.
// Plain value type; copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/text.h"

namespace platform {

class any {
 public:
  enum class Type {
    Empty,
    String,
    Date,
    Time,
    DateTime,
    Integer,
    UInt,
    Long,
    ULong,
    LongLong,
    Real,
    Double,
    Decimal,
    Boolean,
    Char,
    Blob,
    Array,
  };

  any() = default;
  any(std::string v) : type_(Type::String), value_(std::move(v)) {}
  any(const char* v) : any(std::string(v)) {}
  any(std::string_view v) : any(std::string(v)) {}
  any(const Date& v) : type_(Type::Date), value_(DateTime{v, Time{}}) {}
  any(const Time& v) : type_(Type::Time), value_(DateTime{Date{}, v}) {}
  any(const DateTime& v) : type_(Type::DateTime), value_(v) {}
  any(std::int16_t v) : type_(Type::Integer), value_(std::int64_t{v}) {}
  any(std::uint16_t v) : type_(Type::UInt), value_(std::int64_t{v}) {}
  any(std::int32_t v) : type_(Type::Long), value_(std::int64_t{v}) {}
  any(std::uint32_t v) : type_(Type::ULong), value_(std::int64_t{v}) {}
  any(long v) : type_(Type::LongLong), value_(std::int64_t{v}) {}
  any(long long v) : type_(Type::LongLong), value_(std::int64_t{v}) {}
  any(float v) : type_(Type::Real), value_(double{v}) {}
  any(double v) : type_(Type::Double), value_(v) {}
  any(bool v) : type_(Type::Boolean), value_(std::int64_t{v}) {}
  any(char16_t v) : type_(Type::Char), value_(std::int64_t{v}) {}
  any(blob v) : type_(Type::Blob), value_(std::move(v)) {}

  // A decimal value written as decimal text ("12.50", "-3"); a text that is
  // not a decimal number gives a null decimal.
  static any decimal(std::string_view text);
  // A null of type `t` (Empty and Array give an empty any).
  static any null_of(Type t);
  // An array of values.
  static any array(std::vector<any> items);

  Type type() const { return type_; }
  // The runtime's type name (ClassName); "" for an empty any.
  std::string_view class_name() const;
  // True for an empty any and a typed null.
  bool is_null() const { return type_ == Type::Empty || std::holds_alternative<std::monostate>(value_); }
  bool is_array() const { return type_ == Type::Array; }
  // UpperBound: the number of items of an array, -1 for anything else.
  long upper_bound() const { return is_array() ? static_cast<long>(items_.size()) : -1; }
  // The items of an array (empty for anything else).
  const std::vector<any>& items() const { return items_; }

  // Conversions; null when the any is null or an array.
  // Text: a string as it is; other values in their usual text form.
  std::optional<std::string> to_string() const;
  // Number: numeric types their value, decimal its text read as a double,
  // boolean 1 or 0, char its code, time the seconds after midnight, a string
  // its number when the whole text is one and 0 otherwise; date, datetime and
  // blob have no numeric reading and give 0.
  std::optional<double> to_double() const;
  // Datetime: a datetime as it is, a date at 00:00:00, a time on 1900-01-01;
  // other types have none (null).
  std::optional<DateTime> to_datetime() const;

  bool operator==(const any&) const = default;

 private:
  using Value = std::variant<std::monostate, std::string, DateTime, std::int64_t, double, blob>;
  any(Type t, Value v) : type_(t), value_(std::move(v)) {}

  Type type_ = Type::Empty;
  Value value_;
  std::vector<any> items_;
};

}  // namespace platform
