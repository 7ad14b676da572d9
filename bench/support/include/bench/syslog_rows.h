// SYS_LOG rows as the benchmarks write and read them, the same on the side
// measured end to end and on the side that goes straight to the database.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "datawindow/datawindow.h"
#include "platform/datetime.h"

namespace bench {

// Registers the DataWindow objects d_syslog and d_user_list; throws
// std::runtime_error when they do not load.
void register_objects();

// The COMPUTERNAME of every saved row, which tells them from the others.
inline constexpr const char* kSavedComputer = "BENCH-SAVE";

// The values of saved row i.
struct LogRow {
  long userid;
  std::string function, action, content;
};
LogRow saved_row(int i);

// The OPERDATE of every saved row, as a value and as the database's text.
extern const platform::DateTime kSavedWhen;
inline constexpr const char* kSavedWhenText = "2026-12-31 11:00:00";

// Sets `dw` to d_syslog and inserts the saved rows first .. first + count - 1,
// each as a new row at the end.
void add_saved_rows(datawindow::DataWindow& dw, int first, int count);

// One statement that fills SYS_LOG with `rows` rows of COMPUTERNAME BENCH-0 to
// BENCH-49 (OPERDATE one second apart from 2026-01-01 when `dated`, else
// left to the table's default), in the SQL that SQLite reads.
std::string fill_log_sql(long rows, bool dated);

// INSERT INTO SYS_LOG of every column but ID, in the order USERID,
// COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE; prepared on
// `db`, or null when it does not prepare. The caller finalizes it.
sqlite3_stmt* prepare_log_insert(sqlite3* db);

// Reads every row of `sql` on `db` straight through the C API, taking each
// value as a client would: columns 0 and 1 as integers, 2 to 6 as text.
struct DirectRead {
  long rows = 0;
  std::size_t checksum = 0;
};
DirectRead read_log_direct(sqlite3* db, const std::string& sql);

}  // namespace bench
