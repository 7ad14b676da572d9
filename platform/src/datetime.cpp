/*
 * Reads the local clock, checks dates and times, and converts them to and from ISO 8601 text. The
 * parsers move a Cursor over the text and succeed only if it ends exactly at the last character.
 * parse_iso8601 and parse_time share parse_time_at, which drops the zone and any digits past
 * microseconds. parse_xml_datetime reads the fields itself, because it rounds the fraction and
 * turns zoned times into local time through a count of seconds since 1970.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; is_valid tests it before calling.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // Reads exactly count digits or nothing: on failure neither i nor out changes.
  bool digits(int count, int& out) {
    if (i + count > s.size()) return false;
    int v = 0;
    for (int k = 0; k < count; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += count;
    out = v;
    return true;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
};

// Reads hh:mm with optional seconds, fraction and zone. Fraction digits are added to
// t.microsecond, so it must be zero on entry. Trailing text is left for the caller to detect with
// done().
bool parse_time_at(Cursor& c, Time& t) {
  if (!c.digits(2, t.hour) || !c.eat(':') || !c.digits(2, t.minute)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, t.second)) return false;
    if (c.eat('.')) {
      int scale = 100000, digits = 0;
      while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        // The first digit is worth 100000 microseconds, so ".5" gives 500000. After six digits
        // scale is 0 and the rest are skipped: ".1234567" gives 123456.
        if (scale > 0) t.microsecond += (c.s[c.i] - '0') * scale;
        scale /= 10;
        ++c.i, ++digits;
      }
      if (digits == 0) return false;
    }
  }
  if (!is_valid(t)) return false;
  // Zone suffix: checked (at most 14 hours, minutes 0-59) and ignored.
  if (c.eat('Z')) return true;
  if (c.i < c.s.size() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
    ++c.i;
    int hh = 0, mm = 0;
    if (!c.digits(2, hh)) return false;
    // The colon is optional, so +0530 and +05:30 are both accepted.
    c.eat(':');
    if (!c.digits(2, mm) || mm > 59 || hh * 60 + mm > 14 * 60) return false;
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Division truncates toward zero; taking off 399 first rounds negative years down to the right
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day within the March-based year: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For 1970-01-01
  // the sum is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, so the last day of a leap year stays in its
  // own year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based shift: day 0 reaches here with yoe 369, era 4 and month 1, giving 369 +
  // 1600 + 1 = 1970.
  return Date{static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

}  // namespace

bool is_valid(const Date& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

bool is_valid(const Time& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
         t.microsecond >= 0 && t.microsecond <= 999999;
}

bool is_valid(const DateTime& dt) { return is_valid(dt.date) && is_valid(dt.time); }

DateTime now_datetime() {
  const auto tp = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Taken from the same clock reading as the seconds; a second reading could fall in the next
  // second.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count() % 1000000;
  return DateTime{Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday},
                  Time{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros)}};
}

// today() and now() each read the clock, so a pair of calls can straddle midnight; use
// now_datetime() when both parts must match.
Date today() { return now_datetime().date; }
Time now() { return now_datetime().time; }

std::string to_iso8601(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string to_iso8601(const Time& t) {
  char buf[32];
  // A zero fraction is left out, so 10:30:00 has no ".000000" after it.
  if (t.microsecond != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string to_iso8601(const DateTime& dt) { return to_iso8601(dt.date) + "T" + to_iso8601(dt.time); }

// A date alone is accepted and keeps the default time. A zone is checked but not applied:
// "2024-03-01T10:00+02:00" yields 10:00.
std::optional<DateTime> parse_iso8601(std::string_view text) {
  Cursor c{text};
  DateTime dt;
  if (!c.digits(4, dt.date.year) || !c.eat('-') || !c.digits(2, dt.date.month) || !c.eat('-') ||
      !c.digits(2, dt.date.day))
    return std::nullopt;
  if (!is_valid(dt.date)) return std::nullopt;
  if (c.done()) return dt;
  if (!c.eat('T') && !c.eat(' ')) return std::nullopt;
  if (!parse_time_at(c, dt.time) || !c.done()) return std::nullopt;
  return dt;
}

std::optional<Time> parse_time(std::string_view text) {
  Cursor c{text};
  Time t;
  if (!parse_time_at(c, t) || !c.done()) return std::nullopt;
  return t;
}

// With a zone the result is converted to the machine's local time; without one the written time is
// kept.
std::optional<DateTime> parse_xml_datetime(std::string_view text) {
  Cursor c{text};
  Date date;
  if (!c.digits(4, date.year) || !c.eat('-') || !c.digits(2, date.month) || !c.eat('-') || !c.digits(2, date.day) ||
      !is_valid(date))
    return std::nullopt;
  if (c.done()) return DateTime{date, Time{}};
  if (!c.eat('T') && !c.eat(' ')) return std::nullopt;

  Time t;
  bool round_up = false;
  if (!c.digits(2, t.hour) || !c.eat(':') || !c.digits(2, t.minute)) return std::nullopt;
  if (c.eat(':')) {
    if (!c.digits(2, t.second)) return std::nullopt;
    if (c.eat('.')) {
      int digits = 0;
      for (; !c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9'; ++c.i, ++digits) {
        const int v = c.s[c.i] - '0';
        if (digits < 6) t.microsecond = t.microsecond * 10 + v;
        // The seventh digit alone decides rounding: ".1234565" keeps 123456 and rounds to 123457.
        if (digits == 6) round_up = v >= 5;
      }
      if (digits == 0) return std::nullopt;
      // Pads short fractions to microseconds: ".5" becomes 5, then 500000.
      for (int k = digits; k < 6; ++k) t.microsecond *= 10;
    }
  }
  if (!is_valid(t)) return std::nullopt;

  // Empty means no zone was written, which differs from an offset of 0 for UTC.
  std::optional<int> offset;  // seconds east of UTC
  if (c.eat('Z')) {
    offset = 0;
  } else if (!c.done() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
    const int sign = c.s[c.i++] == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    if (!c.digits(2, hh)) return std::nullopt;
    c.eat(':');
    if (!c.digits(2, mm) || mm > 59 || hh * 60 + mm > 14 * 60) return std::nullopt;
    offset = sign * (hh * 3600 + mm * 60);
  }
  if (!c.done()) return std::nullopt;

  int carry = 0;
  // Rounding can spill into the next second: 23:59:59.9999995 becomes 00:00:00 on the following
  // day, because carry goes into secs.
  if (round_up && ++t.microsecond == 1000000) {
    t.microsecond = 0;
    carry = 1;
  }
  const std::int64_t secs =
      days_from_civil(date.year, date.month, date.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second + carry;

  DateTime out;
  out.time.microsecond = t.microsecond;
  if (offset) {
    // Subtracting the offset gives UTC: 12:00+02:00 is the instant 10:00Z.
    const auto instant = static_cast<std::time_t>(secs - *offset);
    std::tm tm{};
    if (localtime_r(&instant, &tm) == nullptr) return std::nullopt;
    out.date = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    out.time.hour = tm.tm_hour;
    out.time.minute = tm.tm_min;
    out.time.second = tm.tm_sec;
  } else {
    std::int64_t days = secs / 86400, rest = secs % 86400;
    // Before 1970 the remainder is negative. For secs = -1, days 0 and rest -1 become -1 and
    // 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    out.date = civil_from_days(days);
    out.time.hour = static_cast<int>(rest / 3600);
    out.time.minute = static_cast<int>(rest / 60 % 60);
    out.time.second = static_cast<int>(rest % 60);
  }
  // Rounding or zone conversion can move a date outside years 1 to 9999, so the result is checked
  // again.
  if (!is_valid(out)) return std::nullopt;
  return out;
}

}  // namespace platform
