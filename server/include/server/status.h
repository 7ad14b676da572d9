// Result of a server step: ok, or a failure with a database code and a text.
//
// Inside the data server every step that can fail returns a Status, in the
// manner of LevelDB's Status: cheap when ok, carrying the message otherwise.
// `code` is the database's error code where one exists (0 otherwise); the
// message is fit to be sent to the client and never holds a password.
#pragma once

#include <string>
#include <utility>

namespace quill::server {

class Status {
 public:
  Status() = default;
  static Status ok() { return Status(); }
  static Status error(std::string message, int code = 0) {
    Status s;
    s.failed_ = true;
    s.code_ = code;
    s.message_ = std::move(message);
    return s;
  }

  bool is_ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return !failed_; }
  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

  // The same failure with `prefix` put before its message.
  Status with_prefix(const std::string& prefix) const {
    if (!failed_) return *this;
    return error(prefix + message_, code_);
  }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string message_;
};

}  // namespace quill::server
