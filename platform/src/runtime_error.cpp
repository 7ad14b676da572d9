/*
 * Supplies the error type that carries an ErrorKind beside its message, and the names of those
 * kinds.
 */
#include "platform/runtime_error.h"

namespace platform {

std::string_view to_string(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::NullObject: return "null object";
    case ErrorKind::Transport: return "transport";
    case ErrorKind::Http: return "http";
    case ErrorKind::SoapFault: return "soap fault";
    case ErrorKind::BadAnswer: return "bad answer";
    // Leaves the switch to share "runtime" with values outside the enumeration.
    case ErrorKind::Other: break;
  }
  return "runtime";
}

RuntimeError::RuntimeError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

// Does not return: it always throws, with what appended to the message.
void throw_null_object(std::string_view what) {
  throw RuntimeError(ErrorKind::NullObject, "Null object reference: " + std::string(what));
}

}  // namespace platform
