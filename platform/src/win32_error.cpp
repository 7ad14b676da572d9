#include "platform/win32_error.h"

#include <cstring>

namespace platform::win32 {
namespace {
thread_local std::uint32_t last_error = 0;
}

std::uint32_t GetLastError() noexcept { return last_error; }
void SetLastError(std::uint32_t code) noexcept { last_error = code; }

std::optional<std::string> system_message(std::uint32_t code) {
  if (code > 0x7FFFFFFFu) return std::nullopt;
  const int error = static_cast<int>(code);
  // strerrordesc_np knows exactly the codes that have a text of their own.
  if (strerrordesc_np(error) == nullptr) return std::nullopt;
  char buffer[256];
  std::string text = strerror_r(error, buffer, sizeof buffer);
  text += '\n';
  return text;
}

}  // namespace platform::win32
