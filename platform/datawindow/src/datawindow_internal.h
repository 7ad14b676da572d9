// Helpers shared by the DataWindow's sources. Internal to the engine.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "datawindow/object.h"
#include "platform/text.h"

namespace datawindow::detail {

inline bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::iequals(s.substr(0, prefix.size()), prefix);
}

inline std::optional<long> to_long(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The edit style of a column control: its edit.style, else the style its
// attributes name ("dddw.name" makes "dddw"), else "edit".
std::string edit_style(const Section& control);

}  // namespace datawindow::detail
