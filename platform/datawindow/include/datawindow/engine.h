// The DataWindow engine in one include, and how a data server uses it.
//
// The client, the console and the data server share this engine. A server
// needs four things of it, all thread-safe on distinct objects:
//
// 1. Parse the syntax a request carries:
//      datawindow::DataWindowObject obj;
//      platform::Status st = datawindow::parse_syntax(text, &obj);
//      if (!st.ok()) ... st.to_string() is "Line L Column C: message"
//    obj.table.retrieve is the statement verbatim (painter form
//    "PBSELECT(...)" included), obj.table.procedure the procedure,
//    obj.table.arguments the retrieval arguments (name, type), and
//    obj.table.columns name, dbname, type, key, update, identity and
//    updatewhereclause of each result column, in result-set order.
//
// 2. Write the full state of the rows it retrieved, straight from its
//    result set (every row NotModified; values converted to column types):
//      datawindow::FullStateWriter w(obj, /*name=*/"", expected_rows);
//      for each row: st = w.AppendRow(values);   // std::span<const Value>
//      platform::blob state = w.Finish();
//    or, with a DataStore: ds.Create(obj); ds.AppendRetrievedRow(values);
//    ds.GetFullState(state). The client loads it with SetFullState.
//
// 3. Read a change blob:
//      datawindow::ChangeSet cs;
//      st = datawindow::decode_changes(blob, &cs);
//      st = datawindow::check_changes_match(cs, obj);  // columns as in the syntax
//    cs.update_table, cs.update_where (Key / KeyAndUpdatable /
//    KeyAndModified), cs.update_key_in_place; cs.columns (name, dbname,
//    type, key, update, identity, updatewhereclause) in column order; and
//    cs.rows: buffer (Delete rows are deletes, Primary/Filter rows with
//    status DataModified are updates, NewModified are inserts), status,
//    row number, and per column the current value, the original value and
//    whether it was modified. For an insert, a column that was not modified
//    was never set: leave it to the database (identity columns always).
//
// 4. Generate a syntax for a result set ("syntax from SQL", or the object of
//    an executed SELECT):
//      std::string text = datawindow::generate_syntax(
//          {{"ID", {ColumnKind::Long}}, {"NAME", {ColumnKind::Char, 50}}},
//          "style(type=grid)", select_statement);
#pragma once

#include "datawindow/changes.h"
#include "datawindow/datawindow.h"
#include "datawindow/display.h"
#include "datawindow/fullstate.h"
#include "datawindow/library.h"
#include "datawindow/object.h"
#include "datawindow/row.h"
#include "datawindow/syntax.h"
#include "datawindow/value.h"
#include "platform/status.h"
