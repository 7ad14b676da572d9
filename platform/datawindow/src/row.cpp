// Row: values, status and originals of one row of a buffer.
#include "datawindow/row.h"

namespace datawindow {

std::string_view to_string(Buffer b) {
  switch (b) {
    case Buffer::Primary: return "primary";
    case Buffer::Filter: return "filter";
    case Buffer::Delete: return "delete";
  }
  return "?";
}

std::string_view to_string(RowStatus s) {
  switch (s) {
    case RowStatus::NotModified: return "NotModified!";
    case RowStatus::DataModified: return "DataModified!";
    case RowStatus::New: return "New!";
    case RowStatus::NewModified: return "NewModified!";
  }
  return "?";
}

bool Row::any_modified() const {
  for (auto m : modified_)
    if (m) return true;
  return false;
}

void Row::ensure_marks() {
  if (modified_.empty()) {
    originals_.resize(values_.size());
    modified_.assign(values_.size(), 0);
  }
}

void Row::set(std::size_t col, Value v) {
  if (!modified(col)) {
    ensure_marks();
    originals_[col] = std::move(values_[col]);
    modified_[col] = 1;
  }
  values_[col] = std::move(v);
  if (status_ == RowStatus::NotModified)
    status_ = RowStatus::DataModified;
  else if (status_ == RowStatus::New)
    status_ = RowStatus::NewModified;
}

void Row::set_with_original(std::size_t col, Value current, Value original) {
  ensure_marks();
  values_[col] = std::move(current);
  originals_[col] = std::move(original);
  modified_[col] = 1;
}

void Row::reset_update() {
  originals_ = {};
  modified_ = {};
  status_ = RowStatus::NotModified;
}

}  // namespace datawindow
