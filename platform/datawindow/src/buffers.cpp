// The DataWindow's row buffers: rows, items, the pending edit, copies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/datawindow.h"

namespace datawindow {

using platform::Status;

// --- Rows --------------------------------------------------------------------

long DataWindow::RowCount() const { return static_cast<long>(buffers_[0].size()); }
long DataWindow::FilteredCount() const { return static_cast<long>(buffers_[1].size()); }
long DataWindow::DeletedCount() const { return static_cast<long>(buffers_[2].size()); }

// Counts changed rows in the first two buffers only. Deleted rows are left out, and so are rows
// still at New, which nobody has filled in yet.
long DataWindow::ModifiedCount() const {
  long n = 0;
  for (int b = 0; b < 2; ++b)
    for (std::size_t i = 0; i < buffers_[b].size(); ++i) {
      const RowStatus s = buffers_[b].status(i);
      if (s == RowStatus::DataModified || s == RowStatus::NewModified) ++n;
    }
  return n;
}

// Inserts ahead of row `before`, or at the end when it is 0, and returns the number of the new
// row. With five rows, InsertRow(3) gives at = 2 and returns 3; InsertRow(0) returns 6.
long DataWindow::InsertRow(long before) {
  if (!object_) return -1;
  auto& rows = buf(Buffer::Primary);
  const long n = static_cast<long>(rows.size());
  if (before < 0 || before > n) return -1;
  long at = before == 0 ? n : before - 1;
  rows.insert(static_cast<std::size_t>(at), Row(std::vector<Value>(ColumnCount()), RowStatus::New));
  // Keeps the same record current. `at` counts from 0 and current_row_ from 1, so inserting right
  // before current row 3 (at = 2) moves it to 4. A pending edit thus stays with the row it was
  // typed in.
  if (current_row_ == 0)
    current_row_ = 1;
  else if (at < current_row_)
    ++current_row_;
  changed();
  return at + 1;
}

int DataWindow::DeleteRow(long row) {
  if (!object_) return -1;
  // Row 0 stands for the current row. When there is none either, row stays 0 and the range check
  // refuses it.
  if (row == 0) row = current_row_;
  auto& rows = buf(Buffer::Primary);
  if (row < 1 || row > static_cast<long>(rows.size())) return -1;
  // The edit belongs to the row that is going away; kept, it would be applied to the row that
  // takes over its number.
  if (row == current_row_) pending_edit_.reset();
  const auto i = static_cast<std::size_t>(row - 1);
  const RowStatus status = rows.status(i);
  // Only these two states are kept in the Delete buffer. A New or NewModified row is simply
  // erased, and is_change() in changes.cpp would pass over it there anyway. The copy has to come
  // before the erase, which shifts the index.
  if (status == RowStatus::NotModified || status == RowStatus::DataModified)
    buf(Buffer::Delete).insert_rows(buf(Buffer::Delete).size(), rows, i, i + 1);
  rows.erase(i, i + 1);
  // A row deleted above the current one pulls its number down. Deleting the current row itself
  // keeps the number, so the next row becomes current; at the end it falls back to the last row,
  // and to 0 when none is left.
  if (row < current_row_) --current_row_;
  if (current_row_ > static_cast<long>(rows.size())) current_row_ = static_cast<long>(rows.size());
  changed();
  return 1;
}

// Empties all the buffers, deleted rows included, but keeps the DataWindow object and the current
// column.
int DataWindow::Reset() {
  if (!object_) return -1;
  for (auto& b : buffers_) b.clear();
  current_row_ = 0;
  pending_edit_.reset();
  changed();
  return 1;
}

// Adds a row as NotModified, so it doesn't count as a change until it is edited. Nothing is
// appended unless every value fits or converts.
Status DataWindow::AppendRetrievedRow(std::vector<Value> values) {
  if (!object_) return Status::invalid("no DataWindow object");
  const auto& cols = object_->table.columns;
  if (values.size() != cols.size())
    return Status::invalid("row has " + std::to_string(values.size()) + " values for " + std::to_string(cols.size()) +
                           " columns");
  for (std::size_t c = 0; c < values.size(); ++c) {
    // Nulls and valid values of the column's own kind are kept as they are; only the rest go
    // through coerce().
    if ((values[c].is_null() || values[c].kind() == cols[c].type.value_kind()) && is_valid(values[c])) continue;
    auto conv = coerce(values[c], cols[c].type);
    if (!conv) return Status::invalid("value of column " + cols[c].name + " does not convert");
    values[c] = std::move(*conv);
  }
  buf(Buffer::Primary).push_back(Row(std::move(values), RowStatus::NotModified));
  if (current_row_ == 0) current_row_ = 1;
  changed();
  return Status::success();
}

// A row past the end means the last one: with 10 rows, 99 scrolls to 10. A row below 1, or an
// empty buffer, is an error.
int DataWindow::ScrollToRow(long row) {
  if (!object_) return -1;
  const long n = RowCount();
  if (n == 0 || row < 1) return -1;
  if (row > n) row = n;
  // The pending text belongs to the current row and column, so it must be stored before either
  // changes. If it doesn't convert, the move is refused and the user's position stays. Scrolling
  // to the same row leaves the edit open.
  if (row != current_row_ && AcceptText() != 1) return -1;
  current_row_ = row;
  changed();
  return 1;
}

int DataWindow::SetColumn(int column) {
  if (!object_ || column < 1 || column > static_cast<int>(ColumnCount())) return -1;
  // The same rule as in ScrollToRow(): the edit is settled while current_column_ still points at
  // its cell.
  if (column != current_column_ && AcceptText() != 1) return -1;
  current_column_ = column;
  return 1;
}

int DataWindow::SetColumn(std::string_view column) {
  int n = column_number(column);
  return n == 0 ? -1 : SetColumn(n);
}

// --- Items -------------------------------------------------------------------

std::optional<Row> DataWindow::GetRowData(long row, Buffer buffer) const {
  const auto& rows = buffers_[static_cast<int>(buffer)];
  if (row < 1 || row > static_cast<long>(rows.size())) return std::nullopt;
  return rows.row(static_cast<std::size_t>(row - 1));
}

// Rows and columns count from 1. A row outside the buffer gives a default Value and no error, so a
// caller that must tell the two apart has to check the row itself.
Value DataWindow::GetItem(long row, int column, Buffer buffer, bool original) const {
  const auto& rows = buffers_[static_cast<int>(buffer)];
  if (row < 1 || row > static_cast<long>(rows.size()) || column < 1) return Value();
  const auto i = static_cast<std::size_t>(row - 1);
  const auto c = static_cast<std::size_t>(column - 1);
  return original ? rows.original(i, c) : rows.value(i, c);
}

// A name for which column_number() gives 0 ends up as a default Value through the column check
// above.
Value DataWindow::GetItem(long row, std::string_view column, Buffer buffer, bool original) const {
  return GetItem(row, column_number(column), buffer, original);
}

std::string DataWindow::GetItemString(long row, std::string_view column, Buffer buffer, bool original) const {
  return GetItem(row, column, buffer, original).to_text();
}

std::optional<double> DataWindow::GetItemNumber(long row, std::string_view column, Buffer buffer, bool original) const {
  return GetItem(row, column, buffer, original).to_double();
}

int DataWindow::SetItem(long row, int column, const Value& value, Buffer buffer) {
  if (!object_) return -1;
  auto& rows = buf(buffer);
  if (row < 1 || row > static_cast<long>(rows.size())) return -1;
  if (column < 1 || column > static_cast<int>(ColumnCount())) return -1;
  // The value is converted to the column's type before anything is touched, so a failed conversion
  // leaves the cell and the pending edit alone.
  auto conv = coerce(value, object_->table.columns[column - 1].type);
  if (!conv) return -1;
  rows.set(static_cast<std::size_t>(row - 1), static_cast<std::size_t>(column - 1), *conv);
  // The new value replaces what was being typed. If the edit stayed, the next AcceptText() would
  // overwrite this value with the older text.
  if (buffer == Buffer::Primary && row == current_row_ && column == current_column_) pending_edit_.reset();
  changed();
  return 1;
}

int DataWindow::SetItem(long row, std::string_view column, const Value& value, Buffer buffer) {
  return SetItem(row, column_number(column), value, buffer);
}

int DataWindow::SetItemSaved(long row, int column, const Value& value, Buffer buffer) {
  if (!object_) return -1;
  auto& rows = buf(buffer);
  if (row < 1 || row > static_cast<long>(rows.size())) return -1;
  if (column < 1 || column > static_cast<int>(ColumnCount())) return -1;
  const auto i = static_cast<std::size_t>(row - 1);
  // Works only on rows without changes; a row in any other state is refused before the value is
  // looked at.
  if (rows.status(i) != RowStatus::NotModified) return -1;
  auto conv = coerce(value, object_->table.columns[column - 1].type);
  if (!conv) return -1;
  rows.set_saved(i, static_cast<std::size_t>(column - 1), *conv);
  if (buffer == Buffer::Primary && row == current_row_ && column == current_column_) pending_edit_.reset();
  changed();
  return 1;
}

// Column 0 asks for the status of the row as a whole. For a single column the answer is only
// DataModified or NotModified, even in a new row.
std::optional<RowStatus> DataWindow::GetItemStatus(long row, int column, Buffer buffer) const {
  const auto& rows = buffers_[static_cast<int>(buffer)];
  if (row < 1 || row > static_cast<long>(rows.size())) return std::nullopt;
  const auto i = static_cast<std::size_t>(row - 1);
  if (column < 0 || column > static_cast<int>(rows.columns(i))) return std::nullopt;
  if (column == 0) return rows.status(i);
  return rows.modified(i, static_cast<std::size_t>(column - 1)) ? RowStatus::DataModified : RowStatus::NotModified;
}

// Keeps the text as typed, without checking it against the column's type; that happens in
// AcceptText(). It needs a current row and column.
int DataWindow::SetText(std::string_view text) {
  if (!object_ || current_row_ < 1 || current_row_ > RowCount() || current_column_ < 1) return -1;
  pending_edit_ = std::string(text);
  changed();
  return 1;
}

std::string DataWindow::GetText() const {
  if (pending_edit_) return *pending_edit_;
  return GetItem(current_row_, current_column_).to_text();
}

// Returns 1 when nothing is left pending, and -1 only when the text doesn't convert. ScrollToRow()
// and SetColumn() rely on this to decide whether they may move.
int DataWindow::AcceptText() {
  if (!pending_edit_) return 1;
  if (!object_ || current_row_ < 1 || current_row_ > RowCount() || current_column_ < 1 ||
      current_column_ > static_cast<int>(ColumnCount())) {
    // There is no cell for the text to go into, so it is dropped. This counts as success;
    // otherwise the stale edit would block every later move.
    pending_edit_.reset();
    return 1;
  }
  const auto& type = object_->table.columns[current_column_ - 1].type;
  auto v = value_from_text(*pending_edit_, type);
  // The edit is kept, so GetText() still returns what was typed and it can be corrected.
  if (!v) return -1;
  pending_edit_.reset();
  const auto i = static_cast<std::size_t>(current_row_ - 1);
  const auto c = static_cast<std::size_t>(current_column_ - 1);
  // Accepting an unchanged value must not mark the cell as modified, so set() is skipped.
  if (*v == buf(Buffer::Primary).value(i, c)) return 1;
  buf(Buffer::Primary).set(i, c, *v);
  changed();
  return 1;
}

int DataWindow::ResetUpdate() {
  if (!object_) return -1;
  buf(Buffer::Delete).clear();
  // Stops before the Delete buffer, which was just emptied.
  for (int b = 0; b < 2; ++b)
    for (std::size_t i = 0; i < buffers_[b].size(); ++i) buffers_[b].reset_update(i);
  return 1;
}

// --- Copies ------------------------------------------------------------------

long DataWindow::RowsCopy(long start, long end, Buffer source, DataWindow& target, long before, Buffer target_buffer) {
  if (!object_ || !target.object_) return -1;
  const auto& src = buffers_[static_cast<int>(source)];
  if (start < 1 || end < start || end > static_cast<long>(src.size())) return -1;
  const auto& tcols = target.object_->table.columns;
  // Columns are paired by position, not by name, so only their number has to agree here.
  if (tcols.size() != ColumnCount()) return -1;
  // The rows are gathered here first. A value that doesn't convert then leaves the target
  // untouched, and a window can copy into the very buffer it reads from.
  RowBuffer copies;
  for (long i = start; i <= end; ++i) {
    Row copy(std::vector<Value>(tcols.size()), RowStatus::New);
    for (std::size_t c = 0; c < tcols.size(); ++c) {
      const Value value = src.value(static_cast<std::size_t>(i - 1), c);
      // The fresh cell is left as it was made, so a null doesn't pass through set().
      if (value.is_null()) continue;
      auto v = coerce(value, tcols[c].type);
      if (!v) return -1;
      copy.set(c, std::move(*v));
    }
    // Set explicitly so that the copy counts as a change even if all its values were null.
    copy.set_status(RowStatus::NewModified);
    copies.push_back(copy);
  }
  auto& dst = target.buf(target_buffer);
  // A position outside the buffer means the end, unlike in InsertRow(), which refuses it.
  long at = (before < 1 || before > static_cast<long>(dst.size())) ? static_cast<long>(dst.size()) : before - 1;
  dst.insert_rows(static_cast<std::size_t>(at), copies, 0, copies.size());
  // With row 4 current, two rows inserted before row 3 (at = 2) make it row 6, the same record as
  // before.
  if (target_buffer == Buffer::Primary) {
    if (target.current_row_ == 0)
      target.current_row_ = 1;
    else if (at < target.current_row_)
      target.current_row_ += static_cast<long>(copies.size());
  }
  target.changed();
  return 1;
}

// Within one window the rows themselves change place. Between windows they are copied and then
// erased here, so they arrive as NewModified and leave nothing in this window's Delete buffer.
long DataWindow::RowsMove(long start, long end, Buffer source, DataWindow& target, long before, Buffer target_buffer) {
  if (!object_ || !target.object_) return -1;
  auto& src = buf(source);
  if (start < 1 || end < start || end > static_cast<long>(src.size())) return -1;
  if (&target == this) {
    RowBuffer moved;
    moved.insert_rows(0, src, static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end));
    src.erase(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end));
    auto& dst = buf(target_buffer);
    // The rows have already been taken out, so when source and target are the same buffer `before`
    // is counted in the shortened one.
    long at = (before < 1 || before > static_cast<long>(dst.size())) ? static_cast<long>(dst.size()) : before - 1;
    dst.insert_rows(static_cast<std::size_t>(at), moved, 0, moved.size());
  } else {
    // The copy comes first: if it fails, the source still has all its rows.
    if (RowsCopy(start, end, source, target, before, target_buffer) != 1) return -1;
    src.erase(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end));
  }
  pending_edit_.reset();
  // Only the range is put right: the number stays if it can, although another record may now be
  // standing there.
  if (current_row_ > RowCount()) current_row_ = RowCount();
  if (current_row_ == 0 && RowCount() > 0) current_row_ = 1;
  changed();
  return 1;
}

}  // namespace datawindow
