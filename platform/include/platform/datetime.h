// Date, time and datetime values of the runtime.
//
// Plain value types in local time, without a time zone, as the runtime keeps
// them. A Date defaults to 1900-01-01, a Time to 00:00:00.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Date {
  int year = 1900;
  int month = 1;
  int day = 1;
  auto operator<=>(const Date&) const = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  auto operator<=>(const Time&) const = default;
};

struct DateTime {
  Date date;
  Time time;
  auto operator<=>(const DateTime&) const = default;
};

bool is_valid(const Date& d);
bool is_valid(const Time& t);
bool is_valid(const DateTime& dt);

// The local date and time now (Today(), Now(), DateTime(Today(), Now())).
Date today();
Time now();
DateTime now_datetime();

// "YYYY-MM-DD", "HH:MM:SS[.ffffff]", "YYYY-MM-DDTHH:MM:SS[.ffffff]" (the
// fraction only when not zero).
std::string to_iso8601(const Date& d);
std::string to_iso8601(const Time& t);
std::string to_iso8601(const DateTime& dt);

// Parses "YYYY-MM-DD", and "YYYY-MM-DD[T| ]HH:MM[:SS[.f...]]" with an optional
// zone suffix "Z" or "+hh:mm"/"-hh:mm" (at most 14 hours), which is ignored
// (local time is kept as written). Returns nothing for any other text or an
// invalid date, time or zone.
std::optional<DateTime> parse_iso8601(std::string_view text);

// Reads an XML Schema dateTime, or the date-only form "YYYY-MM-DD" (midnight),
// as a local date and time. A value with a zone ("Z", "+hh:mm", "-hh:mm") names
// an instant and is converted to the local time zone (TZ); a value without one
// is local time as written. A fraction is rounded half up to the microsecond,
// carrying into the seconds (and on into the day). Returns nothing for any
// other text, an invalid date or time, or a result outside the years 1..9999.
std::optional<DateTime> parse_xml_datetime(std::string_view text);
// Parses "HH:MM[:SS[.f...]]" with the zone suffix of parse_iso8601.
std::optional<Time> parse_time(std::string_view text);

}  // namespace platform
