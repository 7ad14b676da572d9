// The calling thread's last error and the system's texts for error codes.
//
// Stands in for kernel32's GetLastError, SetLastError and FormatMessageW
// (FORMAT_MESSAGE_FROM_SYSTEM). Error codes are this system's errno values;
// the win32 stand-ins set them on failure and leave them alone on success.
// The last error is kept per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::win32 {

std::uint32_t GetLastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;

// The system's text for `code` (in the current locale's language), ending in
// a line break; nothing when the system has no text for that code.
std::optional<std::string> system_message(std::uint32_t code);

}  // namespace platform::win32
