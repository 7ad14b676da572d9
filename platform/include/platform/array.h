// The runtime's unbounded arrays on std::vector.
//
// Arrays are 1-based in the runtime: writing element i grows the array to at
// least i elements (new elements take their initial value), and reading an
// element above the upper bound yields null without an error.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

// a[i] = value, growing `a` to at least i elements. Index 0 is ignored.
template <class T, class U>
void set_item(std::vector<T>& a, std::size_t i, U&& value) {
  if (i == 0) return;
  if (a.size() < i) a.resize(i);
  a[i - 1] = std::forward<U>(value);
}

// a[i], or null when i is 0 or above the upper bound.
template <class T>
std::optional<T> get_item(const std::vector<T>& a, std::size_t i) {
  if (i == 0 || i > a.size()) return std::nullopt;
  return a[i - 1];
}

// UpperBound(a).
template <class T>
long upper_bound(const std::vector<T>& a) {
  return static_cast<long>(a.size());
}

}  // namespace platform
