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
  if (!marks_) return false;
  for (auto m : marks_->modified)
    if (m) return true;
  return false;
}

void Row::ensure_marks() {
  if (!marks_) {
    marks_ = std::make_unique<Marks>();
    marks_->originals.resize(values_.size());
    marks_->modified.assign(values_.size(), 0);
  }
}

void Row::set(std::size_t col, Value v) {
  if (!modified(col)) {
    ensure_marks();
    marks_->originals[col] = std::move(values_[col]);
    marks_->modified[col] = 1;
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
  marks_->originals[col] = std::move(original);
  marks_->modified[col] = 1;
}

void Row::reset_update() {
  marks_.reset();
  status_ = RowStatus::NotModified;
}

}  // namespace datawindow
