#include "bench/syslog_rows.h"

#include <stdexcept>

#include "objects/objects.h"

namespace bench {

LogRow saved_row(int i) {
  return {i % 4 + 1, "w_flow_work_new", "保存",
          "流程工作单 " + std::to_string(i) + " 的处理记录, 第 " + std::to_string(i % 97) + " 步"};
}

const platform::DateTime kSavedWhen{{2026, 12, 31}, {11, 0, 0, 0}};

void register_objects() {
  if (!objects::register_objects().ok()) throw std::runtime_error("the DataWindow objects do not load");
}

void add_saved_rows(datawindow::DataWindow& dw, int first, int count) {
  dw.SetDataObject("d_syslog");
  for (int i = first; i < first + count; ++i) {
    const LogRow v = saved_row(i);
    const long r = dw.InsertRow(0);
    dw.SetItem(r, "userid", datawindow::Value(v.userid));
    dw.SetItem(r, "computername", datawindow::Value(kSavedComputer));
    dw.SetItem(r, "functionname", datawindow::Value(v.function));
    dw.SetItem(r, "operaction", datawindow::Value(v.action));
    dw.SetItem(r, "opercontent", datawindow::Value(v.content));
    dw.SetItem(r, "operdate", datawindow::Value(kSavedWhen));
  }
}

std::string fill_log_sql(long rows, bool dated) {
  return std::string("insert into sys_log(userid, computername, functionname, operaction, opercontent") +
         (dated ? ", operdate" : "") + ") with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
         std::to_string(rows) +
         ") select i % 4 + 1, 'BENCH-' || (i % 50), 'w_flow_work_new', '打开窗口', '流程工作单 ' || i || ' 的处理记录'" +
         (dated ? ", datetime('2026-01-01', '+' || i || ' seconds')" : "") + " from n";
}

sqlite3_stmt* prepare_log_insert(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO SYS_LOG (USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  return st;
}

DirectRead read_log_direct(sqlite3* db, const std::string& sql) {
  DirectRead out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++out.rows;
    out.checksum += static_cast<std::size_t>(sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1));
    for (int c = 2; c < 7; ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      out.checksum += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + (t ? t[0] : 0);
    }
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace bench
