// The result of a step that can fail, below the runtime boundary.
//
// A Status is ok, or says why not: a kind, a message fit for the caller (it
// never holds a password), the error code of the system that failed (the
// database's, 0 when none) and, for text that does not read, where reading
// stopped. The engine, the painter converter, the wire decoder and the data
// server return it; the runtime's own failures stay platform::RuntimeError.
// Status is a small value type; copy it freely. It is [[nodiscard]]: a caller
// handles every one it gets, or drops it with (void) and a comment saying why
// that loses no failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Where reading a text stopped: 1-based line and column (the column counted
// in UTF-16 units, as the runtime counts characters) and the byte offset.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;
};

class [[nodiscard]] Status {
 public:
  enum class Kind : std::uint8_t {
    ok,
    invalid,  // input that does not read or is not allowed
    corrupt,  // bytes that fail the checks of their format
    failed,   // a step of another system (the database, a file) that did not succeed
  };

  // An ok status.
  Status() = default;
  static Status success() { return Status(); }
  static Status invalid(std::string message) { return Status(Kind::invalid, std::move(message)); }
  static Status invalid(std::string message, TextPosition at);
  static Status corrupt(std::string message) { return Status(Kind::corrupt, std::move(message)); }
  static Status failed(std::string message, int code = 0);

  bool ok() const noexcept { return kind_ == Kind::ok; }
  explicit operator bool() const noexcept { return ok(); }
  Kind kind() const noexcept { return kind_; }
  // The message alone ("" when ok).
  const std::string& message() const noexcept { return message_; }
  // The failed system's error code (0 when none).
  int code() const noexcept { return code_; }
  // Where a text stopped reading, for statuses that have a position.
  const std::optional<TextPosition>& position() const noexcept { return position_; }

  // "Line L Column C: message" with a position, the message otherwise ("" when ok).
  std::string to_string() const;
  // The same failure with `prefix` put before its message (ok stays ok).
  Status with_prefix(const std::string& prefix) const;

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::ok;
  int code_ = 0;
  std::string message_;
  std::optional<TextPosition> position_;
};

}  // namespace platform
