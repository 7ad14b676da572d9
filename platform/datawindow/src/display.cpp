/*
 * Turns values into display text and evaluates the compute expressions the display supports. A
 * format is copied character by character, with each known bracketed token replaced by the value's
 * text. GetDisplayText calls both functions, and neither keeps any state.
 */
#include "datawindow/display.h"

#include <cstdio>

#include "platform/text.h"

namespace datawindow {
namespace {

std::string short_date(const platform::Date& d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
  return b;
}

std::string time_of(const platform::Time& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return b;
}

}  // namespace

// For 5 March 2024 14:07:09, "[shortdate] [time]" gives "2024-03-05 14:07:09"; a plain date gives
// "2024-03-05". Tokens match in any case, and a null gives an empty string.
std::string format_value(const Value& v, std::string_view format) {
  if (v.is_null()) return "";
  std::string out;
  std::size_t i = 0;
  bool any_token = false;
  while (i < format.size()) {
    if (format[i] == '[') {
      std::size_t close = format.find(']', i);
      // A bracket that is never closed, or an unknown token, is copied as literal text.
      if (close != std::string_view::npos) {
        std::string token = platform::lower(format.substr(i + 1, close - i - 1));
        if (token == "general") {
          out += v.to_text();
          any_token = true;
          i = close + 1;
          continue;
        }
        if (token == "shortdate" || token == "date") {
          if (v.kind() == ValueKind::Date)
            out += short_date(v.as_date());
          else if (v.kind() == ValueKind::DateTime)
            out += short_date(v.as_datetime().date);
          else
            out += v.to_text();
          any_token = true;
          i = close + 1;
          continue;
        }
        // A plain date has no time of day, so the token adds nothing for it.
        if (token == "time") {
          if (v.kind() == ValueKind::Time)
            out += time_of(v.as_time());
          else if (v.kind() == ValueKind::DateTime)
            out += time_of(v.as_datetime().time);
          else if (v.kind() != ValueKind::Date)
            out += v.to_text();
          any_token = true;
          i = close + 1;
          continue;
        }
      }
    }
    out += format[i++];
  }
  // A format without a known token is ignored as a whole, literal text included.
  if (!any_token) return v.to_text();
  // "[shortdate] [time]" of a plain date leaves a trailing blank: drop it.
  while (!out.empty() && out.back() == ' ' && v.kind() == ValueKind::Date) out.pop_back();
  return out;
}

// Only getrow() is evaluated, in any case and with blanks or tabs anywhere, so "GetRow ( )" works.
// Anything else gives nullopt, which GetDisplayText shows as empty.
std::optional<Value> evaluate_compute(std::string_view expression, long row) {
  std::string e;
  for (char c : expression)
    if (c != ' ' && c != '\t') e += c;
  if (platform::lower(e) == "getrow()") return Value(row);
  return std::nullopt;
}

}  // namespace datawindow
