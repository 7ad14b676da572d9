// What the painter converter's parser and lowering share. Internal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace painter::detail {

// Every failure message starts with this.
inline constexpr std::string_view kPrefix = "PBSELECT: ";

inline std::string position_text(std::size_t position) { return " at position " + std::to_string(position); }

}  // namespace painter::detail
