/*
 * Builds typed values that may be null and converts them to text, numbers and date-times. A null
 * keeps its type tag but stores std::monostate in value_. The converters turn nulls away first,
 * then switch on the tag to choose which alternative to read with std::get. Tag and stored
 * alternative must therefore agree, or std::get throws.
 */
#include "platform/any.h"

#include <charconv>

namespace platform {
namespace {

// std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first. The
// whole remaining text must be consumed: " +1.5 " gives 1.5, while "1.5x" and "1e999" give
// nullopt.
std::optional<double> parse_number(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  const auto r =
      std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed | std::chars_format::scientific);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

any any::decimal(std::string_view text) {
  if (!parse_number(text)) return null_of(Type::Decimal);
  // The text is kept exactly as given, so digits that a double could not hold survive.
  return any(Type::Decimal, std::string(text));
}

any any::null_of(Type t) {
  // An array also stores monostate in value_, so a null may not carry the Array tag.
  if (t == Type::Array) t = Type::Empty;
  return any(t, std::monostate{});
}

any any::array(std::vector<any> items) {
  any a(Type::Array, std::monostate{});
  a.items_ = std::move(items);
  return a;
}

std::string_view any::class_name() const {
  switch (type_) {
    case Type::Empty: return "";
    case Type::String: return "string";
    case Type::Date: return "date";
    case Type::Time: return "time";
    case Type::DateTime: return "datetime";
    case Type::Integer: return "integer";
    case Type::UInt: return "uint";
    case Type::Long: return "long";
    case Type::ULong: return "ulong";
    case Type::LongLong: return "longlong";
    case Type::Real: return "real";
    case Type::Double: return "double";
    case Type::Decimal: return "decimal";
    case Type::Boolean: return "boolean";
    case Type::Char: return "char";
    case Type::Blob: return "blob";
    case Type::Array: return "any";
  }
  return "";
}

std::optional<std::string> any::to_string() const {
  if (is_null() || is_array()) return std::nullopt;
  switch (type_) {
    case Type::String:
    case Type::Decimal: return std::get<std::string>(value_);
    case Type::Date: return to_iso8601(std::get<DateTime>(value_).date);
    case Type::Time: return to_iso8601(std::get<DateTime>(value_).time);
    case Type::DateTime: return to_iso8601(std::get<DateTime>(value_));
    case Type::Boolean: return std::get<std::int64_t>(value_) ? "true" : "false";
    // A Char is one UTF-16 code unit; half of a surrogate pair comes out as U+FFFD.
    case Type::Char: return to_utf8(std::u16string(1, static_cast<char16_t>(std::get<std::int64_t>(value_))));
    case Type::Real:
    case Type::Double: {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(value_));
      // std::to_chars writes no terminator, so r.ptr marks the end of the text.
      return std::string(buf, r.ptr);
    }
    case Type::Blob: return string_from_blob(std::get<blob>(value_));
    default: return std::to_string(std::get<std::int64_t>(value_));
  }
}

std::optional<double> any::to_double() const {
  if (is_null() || is_array()) return std::nullopt;
  switch (type_) {
    // Text that is not a number counts as 0 here, unlike a Decimal, which reports nullopt.
    case Type::String: return parse_number(std::get<std::string>(value_)).value_or(0.0);
    case Type::Decimal: return parse_number(std::get<std::string>(value_));
    case Type::Real:
    case Type::Double: return std::get<double>(value_);
    case Type::Time: {
      const Time& t = std::get<DateTime>(value_).time;
      // Seconds since midnight: 01:30:15.5 gives 3600 + 1800 + 15 + 0.5 = 5415.5.
      return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.microsecond / 1e6;
    }
    case Type::Date:
    case Type::DateTime:
    case Type::Blob: return 0.0;
    default: return static_cast<double>(std::get<std::int64_t>(value_));
  }
}

std::optional<DateTime> any::to_datetime() const {
  if (is_null()) return std::nullopt;
  switch (type_) {
    case Type::Date:
    case Type::Time:
    case Type::DateTime: return std::get<DateTime>(value_);
    default: return std::nullopt;
  }
}

}  // namespace platform
