// Change blobs: the pending changes of a DataWindow, as a save sends them.
//
// A change blob (docs/datawindow-changes.md) lists the update settings of
// the object, its columns with what a server needs to write them (name,
// dbname, type, key, update, identity, updatewhereclause) and, per changed
// row, its buffer, status and row number and per column the current value,
// the original value and whether it was modified. Rows appear as: the delete
// buffer's retrieved rows, then the primary and filter buffers' DataModified
// and NewModified rows. decode_changes checks every count and length against
// the bytes it has and leaves its target unchanged on failure.
#pragma once

#include <string>
#include <vector>

#include "datawindow/object.h"
#include "datawindow/row.h"
#include "platform/status.h"
#include "platform/text.h"

namespace datawindow {

constexpr char kChangesMagic[4] = {'Q', 'D', 'W', 'C'};
constexpr std::uint16_t kChangesVersion = 1;

struct ChangeColumn {
  std::string name;
  std::string dbname;
  ColumnType type;
  bool key = false;
  bool update = false;
  bool identity = false;
  bool updatewhereclause = false;
  bool operator==(const ChangeColumn&) const = default;
};

struct ChangeCell {
  Value current;
  Value original;         // equal to current when the column was not modified
  bool modified = false;  // the column's status is DataModified
  bool operator==(const ChangeCell&) const = default;
};

struct ChangeRow {
  Buffer buffer = Buffer::Primary;
  RowStatus status = RowStatus::NotModified;
  long row = 0;                   // 1-based number of the row in its buffer
  std::vector<ChangeCell> cells;  // one per column, in column order
  bool operator==(const ChangeRow&) const = default;
};

struct ChangeSet {
  std::string update_table;
  UpdateWhere update_where = UpdateWhere::Key;
  bool update_key_in_place = false;
  std::vector<ChangeColumn> columns;
  std::vector<ChangeRow> rows;
  bool operator==(const ChangeSet&) const = default;
};

// The rows of `buffers` that count as changes, encoded into `out` (replaced).
// Returns the number of rows written; 0 leaves `out` empty.
long encode_changes(const DataWindowObject& object, const RowBuffer* buffers[3], platform::blob& out);

// Decodes `in` into `*out`; on failure `*out` is unchanged.
platform::Status decode_changes(platform::byte_span in, ChangeSet* out);

// A change blob checked whole, as decode_changes checks it, whose rows keep
// their cells in the blob: a reader that handles one row at a time reads each
// row's cells when it gets to it (read_change_cells) into cells it reuses,
// instead of holding every row decoded.
struct ChangeRowRef {
  Buffer buffer = Buffer::Primary;
  RowStatus status = RowStatus::NotModified;
  long row = 0;            // 1-based number of the row in its buffer
  std::size_t offset = 0;  // where the row's cells start in the blob
  bool operator==(const ChangeRowRef&) const = default;
};

struct ChangeIndex {
  std::string update_table;
  UpdateWhere update_where = UpdateWhere::Key;
  bool update_key_in_place = false;
  std::vector<ChangeColumn> columns;
  std::vector<ValueKind> kinds;  // per column, the kind its type stores
  std::vector<ChangeRowRef> rows;
};

// Checks `in` as decode_changes does and indexes its rows into `*out`; on
// failure (the same blobs fail, with the same message) `*out` is unchanged.
platform::Status index_changes(platform::byte_span in, ChangeIndex* out);

// The cells of `row`, one of the rows of `index`, read from `in` (the blob
// that `index` was made from) into `cells`, resized to the column count;
// the values the cells held before keep their storage where they can.
platform::Status read_change_cells(platform::byte_span in, const ChangeIndex& index, const ChangeRowRef& row,
                                   std::vector<ChangeCell>& cells);

// Checks that the columns of `changes` are those of `object` (same count,
// names and types, in order), so that a server can write them with the
// object's update settings. The message names the first difference.
platform::Status check_changes_match(const ChangeSet& changes, const DataWindowObject& object);
platform::Status check_changes_match(const ChangeIndex& changes, const DataWindowObject& object);

}  // namespace datawindow
