// Rows of a DataWindow: buffers, row and column statuses, original values.
//
// A Row holds one value per table column, the row's status and, for the
// columns changed since the row was retrieved or inserted, the values they
// had before. Originals are kept only once a column changes. Row is a plain
// value type, the form in which rows are built and handed out.
//
// A RowBuffer holds the rows of one buffer compactly: every row as its
// encoded bytes (status, then per column the cell as the full state writes
// it) in one byte arena of the buffer, with one small index entry per row.
// Loading a full state copies its rows' bytes as they are; values are
// decoded when they are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "datawindow/value.h"
#include "platform/text.h"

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

namespace detail {
struct RowBufferLoader;
}  // namespace detail

// The rows of one buffer. Rows are numbered from 0 here; each row has the
// number of cells it was stored with (the column count of its object).
class RowBuffer {
 public:
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // Drops every row and hands the memory back.
  void clear();

  // A copy of row `i` with its values, status and originals.
  Row operator[](std::size_t i) const { return row(i); }
  Row row(std::size_t i) const;

  RowStatus status(std::size_t i) const { return static_cast<RowStatus>(arena_[slots_[i].offset]); }
  void set_status(std::size_t i, RowStatus s) { arena_[slots_[i].offset] = static_cast<std::uint8_t>(s); }
  // The number of cells of row `i`.
  std::size_t columns(std::size_t i) const;
  Value value(std::size_t i, std::size_t col) const;
  // The original value: the value as retrieved for an unmodified column.
  Value original(std::size_t i, std::size_t col) const;
  bool modified(std::size_t i, std::size_t col) const;

  // Sets a value as Row::set does: keeps the original, marks column and row.
  void set(std::size_t i, std::size_t col, const Value& v);
  // Forgets originals and column marks of row `i`, leaving it NotModified.
  void reset_update(std::size_t i);
  // Stores `v` as column `col`'s saved value: the row ends as set() then
  // reset_update() leave it, rewritten once in place where it fits.
  void set_saved(std::size_t i, std::size_t col, const Value& v);

  void push_back(const Row& r) { insert(size(), r); }
  void insert(std::size_t at, const Row& r);
  // Removes rows [first, last).
  void erase(std::size_t first, std::size_t last);

  // Row `i` as the full state encodes it: status byte, then its cells.
  platform::byte_span bytes(std::size_t i) const {
    return platform::byte_span(arena_.data() + slots_[i].offset, slots_[i].length);
  }
  // Inserts copies of rows [first, last) of `from` (which may be this buffer) before row `at`.
  void insert_rows(std::size_t at, const RowBuffer& from, std::size_t first, std::size_t last);
  // Bytes held (arena and index), for measurements.
  std::size_t memory() const { return arena_.capacity() + slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t offset;
    std::uint64_t length;
  };
  friend struct detail::RowBufferLoader;

  // Places a row's new bytes: in its old place when they fit, else at the end.
  void replace_bytes(std::size_t i, const std::uint8_t* p, std::size_t n);
  // Writes row `i` again from its values (the shortest encoding).
  void rewrite(std::size_t i);
  void note_garbage(std::size_t n);

  platform::blob arena_;
  std::vector<Slot> slots_;
  std::size_t garbage_ = 0;  // arena bytes no row refers to
};

}  // namespace datawindow
