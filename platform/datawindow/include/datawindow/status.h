// The result of an engine operation that can fail.
//
// A Status is either ok or carries a message. Syntax errors also carry where
// the parser stopped: a 1-based line and column (the column counted in UTF-16
// units, as the runtime counts characters) and the byte offset into the text.
// Status is a small value type; copy it freely.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace datawindow {

class Status {
 public:
  Status() = default;

  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }
  static Status SyntaxError(std::string message, std::size_t line, std::size_t column,
                            std::size_t offset) {
    Status s(std::move(message));
    s.line_ = line;
    s.column_ = column;
    s.offset_ = offset;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // The message alone ("" when ok).
  const std::string& message() const { return message_; }
  // Position of a syntax error (0 when the status has none).
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  std::size_t offset() const { return offset_; }

  // "Line L Column C: message" for syntax errors, the message otherwise.
  std::string ToString() const {
    if (!failed_) return "";
    if (line_ == 0) return message_;
    return "Line " + std::to_string(line_) + " Column " + std::to_string(column_) + ": " + message_;
  }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace datawindow
