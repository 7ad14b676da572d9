// Rows of a DataWindow: buffers, row and column statuses, original values.
//
// A Row holds one value per table column, the row's status and, for the
// columns changed since the row was retrieved or inserted, the values they
// had before. Originals are kept only once a column changes, so a retrieved
// row costs its values alone. Row is a plain value type.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "datawindow/value.h"

namespace datawindow {

enum class Buffer : std::uint8_t { Primary = 0, Filter = 1, Delete = 2 };

// Row and column statuses. A column is NotModified or DataModified; a row is
// any of the four. InsertRow makes a New row, which becomes NewModified when
// an item is set; setting an item of a retrieved row makes it DataModified.
enum class RowStatus : std::uint8_t { NotModified = 0, DataModified = 1, New = 2, NewModified = 3 };

std::string_view to_string(Buffer b);
std::string_view to_string(RowStatus s);

// One row: its values, its status, and for the columns changed since the row
// was retrieved (or inserted) their original values.
class Row {
 public:
  Row() = default;
  Row(std::vector<Value> values, RowStatus status) : values_(std::move(values)), status_(status) {}
  Row(const Row& o)
      : values_(o.values_), marks_(o.marks_ ? std::make_unique<Marks>(*o.marks_) : nullptr), status_(o.status_) {}
  Row& operator=(const Row& o) {
    if (this != &o) {
      values_ = o.values_;
      marks_ = o.marks_ ? std::make_unique<Marks>(*o.marks_) : nullptr;
      status_ = o.status_;
    }
    return *this;
  }
  Row(Row&&) noexcept = default;
  Row& operator=(Row&&) noexcept = default;

  RowStatus status() const { return status_; }
  void set_status(RowStatus s) { status_ = s; }
  std::size_t size() const { return values_.size(); }

  const Value& value(std::size_t col) const { return values_[col]; }
  const std::vector<Value>& values() const { return values_; }
  bool modified(std::size_t col) const { return marks_ && marks_->modified[col] != 0; }
  bool any_modified() const;
  // The original value: the value as retrieved for an unmodified column.
  const Value& original(std::size_t col) const { return modified(col) ? marks_->originals[col] : values_[col]; }

  // Sets a value, keeping the original and marking the column and the row.
  void set(std::size_t col, Value v);
  // Sets a value with an explicit original (used when loading full states).
  void set_with_original(std::size_t col, Value current, Value original);
  // Forgets originals and column marks, leaving the row NotModified.
  void reset_update();

 private:
  void ensure_marks();

  // The originals and column marks, made once any column is modified (most
  // rows of a retrieve never are, and keep a row small).
  struct Marks {
    std::vector<Value> originals;        // sized to values_
    std::vector<std::uint8_t> modified;  // the same
  };

  std::vector<Value> values_;
  std::unique_ptr<Marks> marks_;
  RowStatus status_ = RowStatus::NotModified;
};

}  // namespace datawindow
