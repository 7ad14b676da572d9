#include "platform/datetime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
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

bool parse_time_at(Cursor& c, Time& t) {
  if (!c.digits(2, t.hour) || !c.eat(':') || !c.digits(2, t.minute)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, t.second)) return false;
    if (c.eat('.')) {
      int scale = 100000, digits = 0;
      while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        if (scale > 0) t.microsecond += (c.s[c.i] - '0') * scale;
        scale /= 10;
        ++c.i, ++digits;
      }
      if (digits == 0) return false;
    }
  }
  // Zone suffix: accepted and ignored.
  if (c.eat('Z')) return true;
  if (c.i < c.s.size() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
    ++c.i;
    int hh = 0, mm = 0;
    if (!c.digits(2, hh)) return false;
    c.eat(':');
    if (!c.digits(2, mm)) return false;
  }
  return is_valid(t);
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
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count() % 1000000;
  return DateTime{Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday},
                  Time{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros)}};
}

Date today() { return now_datetime().date; }
Time now() { return now_datetime().time; }

std::string to_iso8601(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string to_iso8601(const Time& t) {
  char buf[32];
  if (t.microsecond != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string to_iso8601(const DateTime& dt) { return to_iso8601(dt.date) + "T" + to_iso8601(dt.time); }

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

}  // namespace platform
