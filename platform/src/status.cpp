/*
 * Builds error results that carry a message plus either a text position or a code, and renders
 * them as text.
 */
#include "platform/status.h"

#include <utility>

namespace platform {

Status Status::invalid(std::string message, TextPosition at) {
  Status s(Kind::invalid, std::move(message));
  s.position_ = at;
  return s;
}

Status Status::failed(std::string message, int code) {
  Status s(Kind::failed, std::move(message));
  s.code_ = code;
  return s;
}

std::string Status::to_string() const {
  if (!position_) return message_;
  return "Line " + std::to_string(position_->line) + " Column " + std::to_string(position_->column) + ": " + message_;
}

Status Status::with_prefix(const std::string& prefix) const {
  // A success is returned unchanged, so callers can add a prefix without testing first.
  if (ok()) return *this;
  Status s = *this;
  s.message_ = prefix + message_;
  return s;
}

}  // namespace platform
