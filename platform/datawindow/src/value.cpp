/*
 * Converts cell values between kinds and to and from text, and reads and writes column type names.
 * Text meant for a column enters through value_from_text, which passes it to coerce; coerce gets
 * the wanted kind from ColumnType::value_kind, checks the value with is_valid and then picks a
 * conversion. A conversion that cannot be done gives an empty optional, while a null value counts
 * as success, so callers must tell the two apart. Decimals are held as text in one canonical form,
 * which Decimal::parse produces and is_valid checks.
 */
#include "datawindow/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace datawindow {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Trims spaces and tabs only; line breaks stay, and make the number parsers below refuse the text.
std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string date_text(const platform::Date& d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  return b;
}

std::string time_text(const platform::Time& t) {
  std::string s = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  // The fraction appears only when it is not zero, and then with all six digits: 1500 microseconds
  // give ".001500".
  if (t.microsecond != 0) {
    char b[16];
    std::snprintf(b, sizeof b, ".%06d", t.microsecond);
    s += b;
  }
  return s;
}

// Finds the shortest of three precisions that reads back as the same double. 0.1 is done at 15
// digits, while 0.1 + 0.2 needs 17 and gives 0.30000000000000004. Seventeen digits are enough for
// any IEEE double, so the last round always fits.
std::string number_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char b[64];
  for (int prec = 15; prec <= 17; ++prec) {
    std::snprintf(b, sizeof b, "%.*g", prec, d);
    if (std::strtod(b, nullptr) == d) break;
  }
  return b;
}

std::optional<double> parse_double(std::string_view s) {
  s = strip(s);
  if (s.empty()) return std::nullopt;
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be used up: "12abc" is refused instead of being read as 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

std::optional<std::int64_t> parse_long(std::string_view s) {
  s = strip(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Whole numbers are parsed as integers first, because a double would lose digits above 2^53:
  // 9007199254740993 stays exact. Text such as "1e3" stops at the e, falls through to the double
  // path below and gives 1000.
  if (ec == std::errc() && p == s.data() + s.size()) return v;
  // "12.7" into a long truncates toward zero, as the runtime does.
  if (auto d = parse_double(s)) {
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

// Truncates toward zero, so -12.7 gives -12. The limit lies a little below 2^63, about 9.223e18,
// so the cast cannot overflow; NaN and infinities are refused before it.
std::optional<std::int64_t> double_to_long(double d) {
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(d));
}

}  // namespace

std::string_view to_string(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::String: return "string";
    case ValueKind::Long: return "long";
    case ValueKind::Number: return "number";
    case ValueKind::Decimal: return "decimal";
    case ValueKind::Date: return "date";
    case ValueKind::DateTime: return "datetime";
    case ValueKind::Time: return "time";
    case ValueKind::Blob: return "blob";
  }
  return "?";
}

// Works on digits alone, without going through a double, so length and precision are not limited.
// Trailing zeros of the fraction are kept and a negative zero loses its sign: "-007.50" becomes
// "-7.50", ".5" becomes "0.5" and "-0.00" becomes "0.00". Exponents are not accepted.
std::optional<Decimal> Decimal::parse(std::string_view s) {
  s = strip(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t i = 0;
  std::string intpart, frac;
  while (i < s.size() && is_digit(s[i])) intpart += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) frac += s[i++];
  }
  if (i != s.size() || (intpart.empty() && frac.empty())) return std::nullopt;
  // Canonical: no leading zeros in the integer part, at least one digit.
  std::size_t z = 0;
  while (z + 1 < intpart.size() && intpart[z] == '0') ++z;
  intpart.erase(0, z);
  if (intpart.empty()) intpart = "0";
  std::string text = intpart;
  if (!frac.empty()) text += "." + frac;
  bool zero = text.find_first_not_of("0.") == std::string::npos;
  if (neg && !zero) text.insert(text.begin(), '-');
  return Decimal{text};
}

Decimal Decimal::from_double(double d, int scale) {
  // NaN and infinities have no decimal digits to print, so they give "0".
  if (!std::isfinite(d)) return Decimal{"0"};
  if (scale < 0) scale = 0;
  if (scale > 18) scale = 18;
  // The largest double has 309 digits before the point; with sign, point, 18 decimals and the
  // terminator that is 330 characters, so the buffer holds any result.
  char b[400];
  std::snprintf(b, sizeof b, "%.*f", scale, d);
  // Parsing the printed text brings it into canonical form; -0.001 at scale 2 prints as "-0.00"
  // and ends as "0.00".
  auto p = parse(b);
  return p ? *p : Decimal{"0"};
}

double Decimal::to_double() const { return std::strtod(text.c_str(), nullptr); }

// Answers only for the numeric kinds. Strings give nothing even if they hold digits, which is why
// coerce parses them separately.
std::optional<double> Value::to_double() const {
  switch (kind()) {
    case ValueKind::Long: return static_cast<double>(as_long());
    case ValueKind::Number: return as_number();
    case ValueKind::Decimal: return as_decimal().to_double();
    default: return std::nullopt;
  }
}

// Null and an empty string both give empty text, so the difference cannot be recovered from the
// result.
std::string Value::to_text() const {
  switch (kind()) {
    case ValueKind::Null: return "";
    case ValueKind::String: return as_string();
    case ValueKind::Long: return std::to_string(as_long());
    case ValueKind::Number: return number_text(as_number());
    case ValueKind::Decimal: return as_decimal().text;
    case ValueKind::Date: return date_text(as_date());
    case ValueKind::DateTime: return date_text(as_datetime().date) + " " + time_text(as_datetime().time);
    case ValueKind::Time: return time_text(as_time());
    case ValueKind::Blob: return platform::string_from_blob(as_blob());
  }
  return "";
}

ValueKind ColumnType::value_kind() const {
  switch (kind) {
    case ColumnKind::Char: return ValueKind::String;
    case ColumnKind::Long:
    case ColumnKind::ULong:
    case ColumnKind::Int: return ValueKind::Long;
    case ColumnKind::Number:
    case ColumnKind::Real:
    case ColumnKind::Double: return ValueKind::Number;
    case ColumnKind::Decimal: return ValueKind::Decimal;
    case ColumnKind::Date: return ValueKind::Date;
    case ColumnKind::DateTime:
    case ColumnKind::Timestamp: return ValueKind::DateTime;
    case ColumnKind::Time: return ValueKind::Time;
    case ColumnKind::Blob: return ValueKind::Blob;
  }
  return ValueKind::String;
}

std::string ColumnType::to_string() const {
  switch (kind) {
    case ColumnKind::Char: return "char(" + std::to_string(size) + ")";
    case ColumnKind::Long: return "long";
    case ColumnKind::ULong: return "ulong";
    case ColumnKind::Int: return "int";
    case ColumnKind::Number: return "number";
    case ColumnKind::Real: return "real";
    case ColumnKind::Double: return "double";
    case ColumnKind::Decimal: return "decimal(" + std::to_string(size) + ")";
    case ColumnKind::Date: return "date";
    case ColumnKind::DateTime: return "datetime";
    case ColumnKind::Timestamp: return "timestamp";
    case ColumnKind::Time: return "time";
    case ColumnKind::Blob: return "blob";
  }
  return "char(0)";
}

std::optional<ColumnType> ColumnType::parse(std::string_view text) {
  text = strip(text);
  std::string name;
  std::size_t i = 0;
  // The name runs up to the parenthesis and is lower-cased. A space before the parenthesis stays
  // part of the name, so "char (10)" matches no type.
  while (i < text.size() && text[i] != '(') {
    char c = text[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += c;
  }
  std::optional<int> size;
  if (i < text.size()) {
    if (text.back() != ')') return std::nullopt;
    // Here text[i] is the opening and the last character the closing parenthesis, so the length
    // cannot go below zero. "char( 10 )" gives 10, while "char()" fails because no number is
    // found.
    std::string_view inner = strip(text.substr(i + 1, text.size() - i - 2));
    int v = 0;
    auto [p, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), v);
    if (ec != std::errc() || p != inner.data() + inner.size() || v < 0 || v > 1000000000) return std::nullopt;
    size = v;
  }
  struct Entry {
    std::string_view name;
    ColumnKind kind;
    bool sized;
  };
  static constexpr Entry kTypes[] = {
      {"char", ColumnKind::Char, true},
      {"long", ColumnKind::Long, false},
      {"ulong", ColumnKind::ULong, false},
      {"int", ColumnKind::Int, false},
      {"number", ColumnKind::Number, false},
      {"real", ColumnKind::Real, false},
      {"double", ColumnKind::Double, false},
      {"decimal", ColumnKind::Decimal, true},
      {"date", ColumnKind::Date, false},
      {"datetime", ColumnKind::DateTime, false},
      {"timestamp", ColumnKind::Timestamp, false},
      {"time", ColumnKind::Time, false},
      {"blob", ColumnKind::Blob, false},
  };
  for (const auto& e : kTypes) {
    if (e.name != name) continue;
    // A size must be given exactly where the type takes one: plain "char" and "long(4)" are both
    // refused.
    if (e.sized != size.has_value()) {
      // "decimal" without a scale is decimal(0); other mismatches are errors.
      if (e.kind == ColumnKind::Decimal && !size) return ColumnType{e.kind, 0};
      return std::nullopt;
    }
    return ColumnType{e.kind, size.value_or(0)};
  }
  return std::nullopt;
}

// A decimal is valid only if parsing its text gives the same text back, so "007" fails because the
// canonical form is "7". Kinds without a rule here pass.
bool is_valid(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Date: return platform::is_valid(v.as_date());
    case ValueKind::DateTime: return platform::is_valid(v.as_datetime());
    case ValueKind::Time: return platform::is_valid(v.as_time());
    case ValueKind::Decimal: {
      auto d = Decimal::parse(v.as_decimal().text);
      return d && d->text == v.as_decimal().text;
    }
    default: return true;
  }
}

// Checks validity first, so an invalid date is refused even when no conversion is needed. Null
// fits any column, and a value already of the wanted kind is returned as it is. The type's size
// matters in one case only, as the scale when a number becomes a decimal; string lengths are not
// checked against it.
std::optional<Value> coerce(const Value& v, const ColumnType& type) {
  const ValueKind want = type.value_kind();
  const ValueKind have = v.kind();
  if (!is_valid(v)) return std::nullopt;
  if (have == ValueKind::Null || have == want) return v;
  switch (want) {
    case ValueKind::String: return Value(v.to_text());
    case ValueKind::Long:
      if (have == ValueKind::String) {
        if (auto l = parse_long(v.as_string())) return Value(static_cast<long long>(*l));
        return std::nullopt;
      }
      if (auto d = v.to_double()) {
        if (auto l = double_to_long(*d)) return Value(static_cast<long long>(*l));
      }
      return std::nullopt;
    case ValueKind::Number:
      if (have == ValueKind::String) {
        if (auto d = parse_double(v.as_string())) return Value(*d);
        return std::nullopt;
      }
      if (auto d = v.to_double()) return Value(*d);
      return std::nullopt;
    case ValueKind::Decimal:
      if (have == ValueKind::String) {
        if (auto d = Decimal::parse(v.as_string())) return Value(*d);
        return std::nullopt;
      }
      // A long is printed straight to digits, so large values do not pass through a double.
      if (have == ValueKind::Long) return Value(Decimal{std::to_string(v.as_long())});
      if (have == ValueKind::Number) return Value(Decimal::from_double(v.as_number(), type.size));
      return std::nullopt;
    case ValueKind::Date:
      // Going from a datetime to a date drops the time of day; the Time case below keeps that part
      // instead.
      if (have == ValueKind::DateTime) return Value(v.as_datetime().date);
      if (have == ValueKind::String) {
        if (auto dt = platform::parse_iso8601(strip(v.as_string()))) return Value(dt->date);
      }
      return std::nullopt;
    case ValueKind::DateTime:
      if (have == ValueKind::Date) return Value(platform::DateTime{v.as_date(), {}});
      if (have == ValueKind::String) {
        if (auto dt = platform::parse_iso8601(strip(v.as_string()))) return Value(*dt);
      }
      return std::nullopt;
    case ValueKind::Time:
      if (have == ValueKind::DateTime) return Value(v.as_datetime().time);
      if (have == ValueKind::String) {
        if (auto t = platform::parse_time(strip(v.as_string()))) return Value(*t);
      }
      return std::nullopt;
    case ValueKind::Blob:
      if (have == ValueKind::String) return Value(platform::to_blob(v.as_string()));
      return std::nullopt;
    case ValueKind::Null: break;
  }
  return std::nullopt;
}

// Char columns take the text exactly as given, blanks included. For other kinds blank text gives a
// default Value instead of a failed conversion, so clearing a number is not an error; "12.7" for a
// long column goes through coerce and gives 12.
std::optional<Value> value_from_text(std::string_view text, const ColumnType& type) {
  if (type.value_kind() == ValueKind::String) return Value(text);
  if (strip(text).empty()) return Value();
  return coerce(Value(text), type);
}

}  // namespace datawindow
