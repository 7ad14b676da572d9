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

// Checks that the columns of `changes` are those of `object` (same count,
// names and types, in order), so that a server can write them with the
// object's update settings. The message names the first difference.
platform::Status check_changes_match(const ChangeSet& changes, const DataWindowObject& object);

}  // namespace datawindow
