// Conversions between database values and the DataWindow engine's values.
//
// Reading a column converts the database value to the kind that the
// column's declared type stores (text that does not read as that kind stays
// text, so no value is lost); binding writes engine values in the forms the
// database compares and sorts correctly: dates as "YYYY-MM-DD", datetimes as
// "YYYY-MM-DD HH:MM:SS[.ffffff]", times as "HH:MM:SS[.ffffff]", decimals as
// their exact text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datawindow/fullstate.h"
#include "datawindow/value.h"
#include "server/db.h"

namespace server {

// The engine value of column `i` of `st`'s current row, for a column of `type`.
datawindow::Value read_value(const Statement& st, int i, const datawindow::ColumnType& type);

// The same into `out`, reusing the storage of a string that `out` holds.
void read_value_into(const Statement& st, int i, const datawindow::ColumnType& type, datawindow::Value& out);

// What append_cell() counts for a cell besides its value's bytes (its kind
// and length, or a number).
inline constexpr std::size_t kCellBytes = 16;

// Writes column `i` of `st`'s current row, for a column of `type`, as the
// next cell of `writer`'s row: the same cell as read_value() would give,
// taken from the database's own text or number where it can. The cell takes
// kCellBytes and its value's bytes as Statement::cell_bytes() counts them
// from `room`; one that would take more than `room` holds is neither read
// nor written, and false is answered.
bool append_cell(const Statement& st, int i, const datawindow::ColumnType& type, datawindow::FullStateWriter& writer,
                 std::size_t& room);

// The database value that stands for `v`.
SqlValue to_sql(const datawindow::Value& v);

// Binds to_sql(v) as parameter `index` of `st` without copying bytes where
// the database allows it: strings, decimals and blobs are bound in place,
// dates and times through `scratch`. `v` and `scratch` must stay unchanged
// until the statement has run.
Status bind_value(Statement& st, int index, const datawindow::Value& v, std::string& scratch);

// The column type that a database's declared type suggests ("" and unknown
// types give char); `sample` is the first value seen, used when the declared
// type is empty (an expression).
datawindow::ColumnType column_type_from_decl(const std::string& decl_type, SqlValue::Kind sample);

// Splits an identifier such as SYS_LOG.ID or "main"."SYS_LOG" into its 1 to 3
// parts: each bare (letters, digits, '_', '$', '#', non-ASCII; not starting
// with a digit) or in double quotes (a doubled quote standing for one).
// False for anything else (blanks, brackets, operators, comments).
bool identifier_parts(std::string_view name, std::vector<std::string>& parts);

// `name` quoted by the server as an SQL identifier: each part of
// identifier_parts() quoted anew; a name that is no identifier becomes one
// quoted name, so that it can never be more than a name.
std::string quote_identifier(const std::string& name);

}  // namespace server
