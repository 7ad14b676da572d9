// DataWindow, DataStore, DataWindowControl and DataWindowChild.
//
// A DataWindow holds at most one DataWindowObject and its rows in three
// buffers (primary, filter, delete), each row with its status, the status of
// each column and the original values of the columns changed since it was
// retrieved. It answers the operations the client, the data server and the
// console call: DataObject, Create, Describe, Modify, GetSQLSelect, the row
// operations, items, AcceptText, ResetUpdate, GetChanges, GetFullState,
// SetFullState, GetChild and RowsCopy.
//
// Rows and columns are numbered from 1, as the runtime numbers them. Calls on
// a DataWindow without an object fail with -1 (or "!" from Describe) and
// change nothing. A DataWindow is not thread-safe; use one from one thread at
// a time.
//
// Drop-down children: GetChild hands out a shared handle on the child of a
// column. The parent keeps the child attached while the column's drop-down
// stays the same (the same column with the same dddw.name); it drops the
// child when its DataObject changes, when Create or SetFullState gives it an
// object in which that column no longer has that drop-down, when Modify
// changes the column's dddw.name, and when the parent is destroyed. A dropped
// child is stale: IsValid() answers false, its object and rows are gone, every
// call on it fails as on a DataWindow without an object and it can never be
// given an object again. A handle therefore never dangles; ask IsValid()
// before using a child that may have been dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datawindow/object.h"
#include "datawindow/row.h"
#include "datawindow/value.h"
#include "platform/status.h"
#include "platform/text.h"

namespace datawindow {

class DataWindowChild;
struct FullState;

class DataWindow {
 public:
  DataWindow();
  virtual ~DataWindow();
  DataWindow(const DataWindow&) = delete;
  DataWindow& operator=(const DataWindow&) = delete;

  // --- The object ---------------------------------------------------------
  // DataObject: the name last assigned ("" at first).
  const std::string& DataObject() const { return data_object_; }
  // Assigning DataObject loads the named object from the library with no
  // rows; a name that the library does not hold leaves no object and is not
  // an error. Rows, children and any pending edit are dropped either way.
  void SetDataObject(std::string_view name);
  // Create(syntax): the object of `syntax` with no rows. 1 on success; -1 when
  // it does not parse, which leaves the DataWindow as it was and puts the
  // error into `*error` when given.
  int Create(std::string_view syntax, std::string* error = nullptr);
  // The same from a parsed object.
  void Create(DataWindowObject object);
  // Removes object and rows (the state of a new DataWindow, DataObject kept).
  void ClearObject();

  bool HasObject() const { return object_ != nullptr; }
  const DataWindowObject* object() const { return object_.get(); }
  std::size_t ColumnCount() const;

  // Describe: one property path, or several separated by blanks (answers
  // joined by "\n", ending at the first "!"). Case-insensitive. "!" for a
  // property that does not exist; with no object every path answers "!" but
  // "datawindow.syntax" and "DataWindow.Processing", which answer "".
  std::string Describe(std::string_view paths) const;
  // Modify: one or more assignments `path=value`; "" on success, an error
  // text otherwise (then nothing is changed). A text that is one assignment
  // of a quoted value takes everything between that quote and the last quote
  // of the text, verbatim, so a statement with quotes inside survives.
  std::string Modify(std::string_view text);

  // The retrieve statement as stored ("" when none).
  std::string GetSQLSelect() const;
  int SetSQLSelect(std::string_view statement);
  // Object.DataWindow.Table.Procedure ("" when none).
  std::string TableProcedure() const;

  // --- Rows ---------------------------------------------------------------
  long RowCount() const;
  long FilteredCount() const;
  long DeletedCount() const;
  // Rows with status DataModified or NewModified in primary and filter.
  long ModifiedCount() const;
  // Inserts an empty New row before row `before` (0 appends); its number, or -1.
  long InsertRow(long before);
  // Deletes row `row` (0: the current row) of the primary buffer. A retrieved
  // row moves to the delete buffer and counts among the changes; a New or
  // NewModified row is discarded. 1, or -1 when there is no such row.
  int DeleteRow(long row);
  // Empties all buffers (nothing counts as changed afterwards). 1, or -1 without object.
  int Reset();
  // Appends a retrieved row (status NotModified) to the primary buffer; the
  // values are converted to the column types. Used by the data server.
  platform::Status AppendRetrievedRow(std::vector<Value> values);

  // The current row (0 when there is none).
  long GetRow() const { return current_row_; }
  // Makes `row` current and shown; 1, or -1 when there is no such row.
  int ScrollToRow(long row);
  int SetRow(long row) { return ScrollToRow(row); }
  // The current column (1-based; 0 when none) and SetColumn by number or name.
  int GetColumn() const { return current_column_; }
  int SetColumn(int column);
  int SetColumn(std::string_view column);

  // --- Items ------------------------------------------------------------
  // The value of a column (by 1-based number or by name) in a row of a
  // buffer, or its original; null for a row or column that does not exist.
  Value GetItem(long row, int column, Buffer buffer = Buffer::Primary, bool original = false) const;
  Value GetItem(long row, std::string_view column, Buffer buffer = Buffer::Primary, bool original = false) const;
  // Text of the value ("" for null or no such item).
  std::string GetItemString(long row, std::string_view column, Buffer buffer = Buffer::Primary,
                            bool original = false) const;
  std::optional<double> GetItemNumber(long row, std::string_view column, Buffer buffer = Buffer::Primary,
                                      bool original = false) const;
  // Sets an item, converted to the column's type; 1, or -1 when the row or
  // column does not exist or the value does not convert.
  int SetItem(long row, int column, const Value& value, Buffer buffer = Buffer::Primary);
  int SetItem(long row, std::string_view column, const Value& value, Buffer buffer = Buffer::Primary);
  // Stores a value that the database gave a saved row (an identity key, a
  // default) as the column's current and original value, not modified. Only
  // for a NotModified row, as ResetUpdate leaves it. 1, or -1 (nothing
  // changed) when the row or column does not exist, the row is not
  // NotModified or the value does not convert.
  int SetItemSaved(long row, int column, const Value& value, Buffer buffer = Buffer::Primary);
  // Status of a row (column 0) or of a column of a row; nothing for no such item.
  std::optional<RowStatus> GetItemStatus(long row, int column, Buffer buffer = Buffer::Primary) const;
  // A copy of a row (values, status, originals); nothing for no such row.
  std::optional<Row> GetRowData(long row, Buffer buffer = Buffer::Primary) const;

  // The pending edit of the current cell (what the user is typing).
  int SetText(std::string_view text);
  std::string GetText() const;
  bool HasPendingEdit() const { return pending_edit_.has_value(); }
  // Puts the pending edit into its row: 1 when it was taken (or there was
  // none), -1 when the text does not read as a value of the column's type,
  // which keeps the edit pending.
  int AcceptText();

  // The pending changes count as saved: the delete buffer is emptied and
  // every row becomes NotModified with its current values as originals. 1.
  int ResetUpdate();

  // --- States -------------------------------------------------------------
  // Writes the change blob of all pending changes into `out` and returns the
  // number of rows in it; 0 (and an empty `out`) when nothing changed; -1
  // without an object. Virtual so that a caller's handling of a failing
  // engine can be exercised.
  virtual long GetChanges(platform::blob& out) const;
  // Writes the full state (object, rows, buffers, statuses, originals, and
  // the children made so far with their objects and rows) into `out`; its
  // length in bytes, or -1 without an object.
  long GetFullState(platform::blob& out) const;
  // Replaces object and rows by those of a full state; 1, or -1 (and the
  // DataWindow unchanged) when the blob is not a valid full state. Children:
  // a child that the state carries is loaded into the child of its column
  // (the same handle when the column had one); a child that it does not carry
  // is kept when its column still has the same dddw.name, and dropped
  // otherwise. A carried child whose column has no drop-down of that name in
  // the state's object is ignored.
  long SetFullState(platform::byte_span state);
  // The same from a blob the DataWindow may keep: its rows then live in the
  // blob's memory instead of a copy. On failure `state` is unchanged.
  long SetFullState(platform::blob&& state);

  // --- Children and copies -----------------------------------------------
  // The drop-down child of `column` (a column control with dddw.name), made
  // on first use from the library. 1 with `child` set; -1 when the column has
  // no drop-down DataWindow or its object cannot be loaded (then `child` is
  // null). The handle stays safe to hold after the parent drops the child or
  // is destroyed (the child is then stale, see above).
  int GetChild(std::string_view column, std::shared_ptr<DataWindowChild>& child);
  // Copies rows start..end of `source` into `target` before row `before`
  // (0 or past the end appends) of `target_buffer`. Columns are copied by
  // position and converted to the target's types; the copies are NewModified.
  // 1, or -1 when a row does not exist or the column counts differ.
  long RowsCopy(long start, long end, Buffer source, DataWindow& target, long before, Buffer target_buffer);
  // The same, removing the rows from this DataWindow (no delete buffer entry).
  long RowsMove(long start, long end, Buffer source, DataWindow& target, long before, Buffer target_buffer);

  // --- Display ------------------------------------------------------------
  // What the control named `control` shows in `row` of the primary buffer:
  // a column's value in its display format (a drop-down column shows the
  // display column of the child's row whose data column matches), a
  // compute's value (only getrow() is known), a text's text.
  std::string GetDisplayText(long row, std::string_view control);

  // The rows of a buffer, for readers such as the console and the encoders.
  const RowBuffer& rows(Buffer b) const { return buffers_[static_cast<int>(b)]; }

  // Observer called after a change that a view shows (rows, items, object,
  // current row), unless redraw is off. One observer; null removes it.
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 protected:
  void changed();
  virtual bool redraw_on() const { return true; }

 private:
  friend class DataWindowChild;

  int column_number(std::string_view name) const;  // 1-based, 0 when absent
  RowBuffer& buf(Buffer b) { return buffers_[static_cast<int>(b)]; }
  void drop_children();
  void drop_child(const std::string& key);
  // True for a child that its parent dropped: it takes no object again.
  virtual bool stale() const { return false; }
  DataWindowChild* find_child(std::string_view column);
  void replace(std::unique_ptr<DataWindowObject> object);
  // SetFullState's second half: takes a decoded state.
  void load_state(FullState& st);
  std::string describe_one(std::string_view path) const;
  platform::Status apply_assignment(DataWindowObject& obj, std::string_view path, const std::string& value, bool quoted,
                                    std::vector<std::string>* dropped_children) const;

  std::string data_object_;
  std::unique_ptr<DataWindowObject> object_;
  RowBuffer buffers_[3];
  long current_row_ = 0;
  int current_column_ = 0;
  std::optional<std::string> pending_edit_;
  std::map<std::string, std::shared_ptr<DataWindowChild>> children_;  // by lowercased column name
  std::function<void()> observer_;
};

// A DataWindow without a view. Created without an object and destroyed by
// whoever created it. live() counts the DataStores that exist and created()
// those ever made, so tests can see that temporary ones are gone.
class DataStore : public DataWindow {
 public:
  DataStore();
  ~DataStore() override;
  static long live();
  static long created();
};

// The model of the DataWindow control that the console draws: a DataWindow
// with a redraw switch and a visibility. While redraw is off the observer is
// not called; switching it on calls it once.
class DataWindowControl : public DataWindow {
 public:
  int SetRedraw(bool on);
  bool Redraw() const { return redraw_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

 protected:
  bool redraw_on() const override { return redraw_; }

 private:
  bool redraw_ = true;
  bool visible_ = true;
};

// The drop-down DataWindow of a column, made by its parent's GetChild. Held
// through shared handles; attached to its parent until the parent drops it
// (see DataWindow), stale afterwards.
class DataWindowChild : public DataWindow {
 public:
  DataWindowChild(DataWindow* parent, std::string column) : parent_(parent), column_(std::move(column)) {}
  // False once the parent dropped this child.
  bool IsValid() const { return parent_ != nullptr; }
  // The parent while attached, null when stale.
  DataWindow* parent() const { return parent_; }
  const std::string& column() const { return column_; }

 private:
  friend class DataWindow;
  bool stale() const override { return parent_ == nullptr; }
  // Called by the parent when it drops this child: frees object and rows.
  void detach();

  DataWindow* parent_;
  std::string column_;
};

}  // namespace datawindow
