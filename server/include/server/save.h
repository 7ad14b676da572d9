// Applying the changes of one DataWindow to its update table.
//
// The caller opens the transaction; apply_changes runs the deletes, then the
// updates, then the inserts of one DataWindow, each as one statement with
// bound values. An UPDATE or DELETE that touches no row means the row changed
// since it was retrieved: the save fails. The first failure stops it; the
// caller then rolls back everything.
//
// Each statement is prepared once per shape of row (its kind and the columns
// it sets and compares) and run again for every row of that shape, with the
// values bound in place. An INSERT gives back the columns that it left to the
// database (an identity key, a default), so that the client's row can hold
// them: by RETURNING, or on SQLite by a select of the row just inserted.
#pragma once

#include <string>
#include <vector>

#include "datawindow/changes.h"
#include "datawindow/saved.h"
#include "datawindow/value.h"
#include "server/db.h"

namespace server {

// Which columns the WHERE clause of an UPDATE or DELETE compares.
enum class WhereMode { key, key_and_updatable, key_and_modified };

struct SaveColumn {
  std::string name;  // database column name (without the table)
  bool key = false;
  bool updatable = false;
  bool identity = false;          // filled by the database on insert
  datawindow::ColumnType type{};  // the DataWindow column's type
};

struct SaveTarget {
  std::string table;  // update table
  std::vector<SaveColumn> columns;
  WhereMode where = WhereMode::key;
};

struct ChangedRow {
  enum class Kind { deleted, modified, inserted };
  Kind kind = Kind::modified;
  long row = 0;  // 1-based row number within its buffer
  datawindow::Buffer buffer = datawindow::Buffer::Primary;
  // Per column: the current value, the original (for a modified column)
  // and whether it was modified.
  std::vector<datawindow::ChangeCell> cells;
};

// Runs the rows' statements on `session`. On failure `where` names the step
// that failed ("delete of row 3", ...) and the status carries the database's
// text and code. With `saved`, each inserted row that left columns to the
// database adds what it got there.
Status apply_changes(Session& session, const SaveTarget& target, const std::vector<ChangedRow>& rows,
                     std::string& where, std::vector<datawindow::SavedRow>* saved = nullptr);

// The same for the rows of a change blob that index_changes accepted into
// `index`, each row's cells read from `blob` only when its statement runs.
Status apply_changes(Session& session, const SaveTarget& target, platform::byte_span blob,
                     const datawindow::ChangeIndex& index, std::string& where,
                     std::vector<datawindow::SavedRow>* saved = nullptr);

// Checks a target before any statement runs: an update table, known columns,
// a key (needed for updates and deletes).
Status check_target(const SaveTarget& target, bool needs_key);

}  // namespace server
