// Display formats and computed fields of the engine.
//
// Only what the objects of this system use: the formats "[general]" and
// "[shortdate] [time]" (and "[shortdate]", "[time]" alone; tokens compare
// case-insensitively, other text is shown as written), and compute
// expressions of the form "getrow()". There is no general expression
// language. The short date form is "YYYY-MM-DD", the time "HH:MM:SS".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "datawindow/value.h"

namespace datawindow {

// `v` shown with `format`; null shows as "".
std::string format_value(const Value& v, std::string_view format);

// The value of a compute expression for 1-based row `row`: the row number for
// "getrow()" (blanks and letter case ignored), nothing for any other expression.
std::optional<Value> evaluate_compute(std::string_view expression, long row);

}  // namespace datawindow
