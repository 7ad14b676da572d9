// The one exception type for the runtime's errors.
//
// Failures that the application platform would raise as a runtime error (a
// call through an object that was never created, a transport failure, an HTTP
// error or a SOAP fault of a web-service call) are thrown as RuntimeError.
// Application code does not catch them; the console catches them at its event
// loop, shows them and keeps running. Messages never carry passwords.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

enum class ErrorKind {
  NullObject,  // a call through an object reference that is null
  Transport,   // the request could not be sent or its answer not read
  Http,        // the peer answered with an HTTP error status
  SoapFault,   // the peer answered with a SOAP fault
  BadAnswer,   // the peer's answer could not be decoded
  Other,
};

// Short English name of a kind, as used in messages ("null object", ...).
std::string_view to_string(ErrorKind kind) noexcept;

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(ErrorKind kind, const std::string& message);

  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// Raises the runtime's null-object error for a call through `what`.
[[noreturn]] void throw_null_object(std::string_view what);

}  // namespace platform
