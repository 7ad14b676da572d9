// End-to-end tests of what the console asks of a freshly created demo
// database: its DataWindow objects d_syslog and d_user_list, retrieved and
// saved, and the fixed statements of its dynamic SQL panel, each read the way
// the client reads the answer.
#include <gtest/gtest.h>

#include "datawindow/changes.h"
#include "datawindow/library.h"
#include "e2e_support.h"
#include "objects/objects.h"
#include "server_fixture.h"

using compression::n_zlib;
using wire::tns__str_dw;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::Value;

namespace {

// The server of the test's backend (server_fixture.h) with the console's
// objects registered.
class ConsoleServerTest : public BackendServerTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(objects::register_objects().ok()); }

  // The client's one-column row select: the value, or a tab when the answer
  // is not 1 or holds no value.
  std::string select_value(const std::string& table, const std::string& column, const std::string& cond,
                           bool compressed = true) {
    tns__str_dw r = make_request(*server_, compressed);
    r.is_sql = table;
    r.is_returns = {column};
    r.is_filter = cond;
    r.il_syntaxlen = 1;
    std::optional<std::int32_t> result = proxy_.of_select(r);
    if (result == 1 && !r.is_returns.empty()) return r.is_returns[0];
    return "\t";
  }

  // The client's text form of dynamic SQL: the answer's ii_return.
  std::int32_t execute(const std::string& sql, tns__str_dw* answer = nullptr, bool compressed = true) {
    tns__str_dw r = make_request(*server_, compressed);
    r.is_sql = sql;
    proxy_.of_executesql(r);
    if (answer) *answer = r;
    return r.ii_return.value();  // our server always writes a status
  }

  // Packs a DataStore's changes as the single-save client does; the answer.
  tns__str_dw update(DataStore& ds, bool compressed) {
    tns__str_dw r = make_request(*server_, compressed);
    pack_syntax(r, ds.Describe("datawindow.syntax"));
    platform::blob changes;
    EXPECT_GT(ds.GetChanges(changes), 0);
    pack_payload(r, changes);
    proxy_.of_update(r);
    if (r.ii_return == 1) ds.ResetUpdate();
    return r;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, ConsoleServerTest, all_backends(), backend_case_name);

// The panel's seven statements against the demo rows, in the panel's order of
// use; each check is what the panel reads.
TEST_P(ConsoleServerTest, DynamicSqlPanelStatementsRunOnTheDemoDatabase) {
  // rb_1: row count of the demo log.
  const std::string count = select_value("sys_log", "count(*)", "");
  EXPECT_EQ(count, "6");
  // rb_2: a condition that no demo row meets gives the client's tab.
  EXPECT_EQ(select_value("sys_log", "opercontent", "functionname='w_flow_work_new1111'"), "\t");
  // ... and the condition the panel shows finds the first demo row.
  EXPECT_EQ(select_value("sys_log", "opercontent", "functionname='w_flow_work_new'"), "新建流程工作单");
  // rb_3: exactly two values, in column order.
  {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "sys_log";
    r.is_returns = {"operaction", "opercontent"};
    r.is_filter = "functionname='w_flow_work_new'";
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy_.of_select(r), 1) << r.is_return;
    EXPECT_EQ(r.is_returns, (std::vector<std::string>{"打开窗口", "新建流程工作单"}));
  }
  // rb_4: a result set loaded into a DataWindow.
  for (bool compressed : {true, false}) {
    tns__str_dw r;
    ASSERT_EQ(execute("select * from sys_log", &r, compressed), 1) << r.is_return;
    DataStore dw;
    ASSERT_EQ(dw.SetFullState(unpack_payload(r)), 1);
    EXPECT_EQ(dw.RowCount(), 6);
    EXPECT_EQ(dw.ColumnCount(), 7u);
    EXPECT_EQ(dw.GetItemString(1, "functionname"), "w_flow_work_new");
  }
  // rb_5, rb_6, rb_7.
  EXPECT_EQ(execute("update sys_log set operaction='打开窗口_UPDATE' where functionname='w_flow_work_new'"), 1);
  EXPECT_EQ(select_value("sys_log", "count(*)", "operaction='打开窗口_UPDATE'"), "2");
  EXPECT_EQ(execute("insert into sys_log(userid,computername,functionname,operaction) "
                    "values(1,'computer123','w_124','新添加的数据！')"),
            1);
  EXPECT_EQ(select_value("sys_log", "count(*)", "computername='computer123' and operdate is not null and id > 6"), "1");
  EXPECT_EQ(execute("delete from sys_log where computername='computer123'"), 1);
  EXPECT_EQ(select_value("sys_log", "count(*)", ""), count);
  EXPECT_TRUE(recorder_->calls().empty());
}

// d_syslog as the console holds it: its painter statement converted, its rows
// retrieved, and a save of a new row that leaves the key and the date to the
// database, a changed row and a deleted row.
TEST_P(ConsoleServerTest, LogTableObjectRetrievesAndSaves) {
  for (bool compressed : {true, false}) {
    DataStore ds;
    ds.SetDataObject("d_syslog");
    ASSERT_TRUE(ds.HasObject());
    const std::string syntax = ds.Describe("datawindow.syntax");
    tns__str_dw sel = make_request(*server_, compressed);
    pack_syntax(sel, syntax);
    ASSERT_EQ(proxy_.of_getsqlselect(sel), 1) << sel.is_return;
    EXPECT_EQ(sel.is_sql,
              "SELECT SYS_LOG.ID, SYS_LOG.USERID, SYS_LOG.COMPUTERNAME, SYS_LOG.FUNCTIONNAME, SYS_LOG.OPERACTION, "
              "SYS_LOG.OPERCONTENT, SYS_LOG.OPERDATE FROM SYS_LOG");
    long total = std::atol(select_value("sys_log", "count(*)", "").c_str());
    tns__str_dw answer;
    ASSERT_EQ(retrieve_into(proxy_, *server_, syntax, ds, compressed, {}, &answer), total) << answer.is_return;
    ASSERT_EQ(ds.RowCount(), total);
    EXPECT_EQ(ds.GetItem(1, "operdate").kind(), datawindow::ValueKind::DateTime);
    // The client writes the converted statement back; the next retrieve sends
    // the object with its plain SELECT.
    EXPECT_EQ(ds.Modify("DataWindow.Table.Select=\"" + sel.is_sql + "\""), "");
    EXPECT_EQ(ds.GetSQLSelect(), sel.is_sql);
    ASSERT_EQ(retrieve_into(proxy_, *server_, ds.Describe("datawindow.syntax"), ds, compressed), total);

    const std::string pc = compressed ? "console-c" : "console-p";
    long row = ds.InsertRow(0);
    ds.SetItem(row, "userid", Value(2));
    ds.SetItem(row, "computername", Value(pc));
    ds.SetItem(row, "functionname", Value("w_test"));
    tns__str_dw saved = update(ds, compressed);
    ASSERT_EQ(saved.ii_return, 1) << saved.is_return << saved.is_sqlca_err;
    EXPECT_EQ(select_value("sys_log", "count(*)", "computername='" + pc + "' and id > 0 and operdate is not null"),
              "1");

    DataStore again;
    again.SetDataObject("d_syslog");
    ASSERT_EQ(retrieve_into(proxy_, *server_, syntax, again, compressed), total + 1);
    long mine = 0;
    for (long r = 1; r <= again.RowCount(); ++r)
      if (again.GetItemString(r, "computername") == pc) mine = r;
    ASSERT_GT(mine, 0);
    again.SetItem(mine, "operaction", Value("修改"));
    ASSERT_EQ(update(again, compressed).ii_return, 1);
    EXPECT_EQ(select_value("sys_log", "operaction", "computername='" + pc + "'"), "修改");
    again.DeleteRow(mine);
    ASSERT_EQ(update(again, compressed).ii_return, 1);
    EXPECT_EQ(select_value("sys_log", "count(*)", "computername='" + pc + "'"), "0");
  }
}

// d_user_list's plain statement and its mixed-case column names.
TEST_P(ConsoleServerTest, UserListObjectRetrieves) {
  DataStore ds;
  ds.SetDataObject("d_user_list");
  ASSERT_TRUE(ds.HasObject());
  tns__str_dw answer;
  ASSERT_EQ(retrieve_into(proxy_, *server_, ds.Describe("datawindow.syntax"), ds, true, {}, &answer), 4)
      << answer.is_return;
  EXPECT_EQ(ds.GetItem(1, "id"), Value(1));
  EXPECT_FALSE(ds.GetItemString(1, "name").empty());
  // No matching row: result 0 with a full state of no rows, which the client
  // applies.
  ASSERT_EQ(ds.SetSQLSelect("SELECT ID, Code, Name, EmployeeID, GroupID FROM sys_user WHERE 1 = 0"), 1);
  for (bool compressed : {true, false}) {
    ASSERT_EQ(retrieve_into(proxy_, *server_, ds.Describe("datawindow.syntax"), ds, compressed, {}, &answer), 0)
        << answer.is_return;
    EXPECT_EQ(answer.ii_return, 1);
    EXPECT_EQ(ds.RowCount(), 0);
    EXPECT_EQ(ds.ColumnCount(), 5u);
  }
}

// The console's syntax button: the answer is UTF-16LE text of a grid syntax.
TEST_P(ConsoleServerTest, SyntaxButtonGetsAGridOfTheLogTable) {
  tns__str_dw r = make_request(*server_, true);
  r.is_sql = "SELECT * FROM SYS_LOG";
  r.is_syntax = "style(type=grid)";
  ASSERT_GE(proxy_.of_getsyntaxfromsql(r), 0) << r.is_return;
  DataStore ds;
  std::string error;
  ASSERT_EQ(ds.Create(platform::from_utf16le(unpack_payload(r)), &error), 1) << error;
  ASSERT_EQ(ds.ColumnCount(), 7u);
  // The demo table holds what the console's log object shows and edits.
  DataStore log;
  log.SetDataObject("d_syslog");
  ASSERT_EQ(log.ColumnCount(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& want = log.object()->table.columns[i];
    const auto& got = ds.object()->table.columns[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.type, want.type) << want.name << ": " << got.type.to_string() << " for " << want.type.to_string();
  }
}

// A save of several DataWindows where a member has no changes: the client
// packs nothing for that slot, so its change fields stay empty (in plain
// mode, ib_returns ends before the last slot, or holds an empty blob for a
// first slot without changes).
TEST_P(ConsoleServerTest, SeveralDataWindowsWithAnUnchangedMember) {
  for (bool compressed : {true, false}) {
    // The unchanged member first: slot 2 carries the changes.
    DataStore users, logs;
    users.SetDataObject("d_user_list");
    logs.SetDataObject("d_syslog");
    const std::string pc = compressed ? "ndw-first-c" : "ndw-first-p";
    logs.SetItem(logs.InsertRow(0), "computername", Value(pc));
    platform::blob changes;
    ASSERT_GT(logs.GetChanges(changes), 0);
    std::string s1 = users.Describe("datawindow.syntax"), s2 = logs.Describe("datawindow.syntax");
    tns__str_dw r = make_request(*server_, compressed);
    if (compressed) {
      n_zlib z;
      for (const std::string* s : {&s1, &s2}) {
        std::optional<platform::blob> out;
        ASSERT_TRUE(z.of_compress(*s, out));
        r.ib_syntaxs.push_back(*out);
        r.il_syntaxlens.push_back(static_cast<std::int32_t>(platform::len(*s)));
      }
      tns__str_dw slot = make_request(*server_, compressed);
      pack_payload(slot, changes);
      r.ib_returns1 = slot.ib_returns;
      r.ii_returns1 = slot.ii_returns;
    } else {
      r.is_syntaxs = {s1, s2};
      r.ib_returns = {platform::blob{}, changes};
    }
    proxy_.of_updatendw(r);
    EXPECT_EQ(r.ii_return, 1) << r.is_return << r.is_sqlca_err;
    EXPECT_EQ(select_value("sys_log", "count(*)", "computername='" + pc + "'"), "1");
    EXPECT_EQ(execute("delete from sys_log where computername='" + pc + "'"), 1);
  }
  for (bool compressed : {true, false}) {
    DataStore logs, users;
    logs.SetDataObject("d_syslog");
    users.SetDataObject("d_user_list");
    const std::string pc = compressed ? "ndw-last-c" : "ndw-last-p";
    long row = logs.InsertRow(0);
    logs.SetItem(row, "computername", Value(pc));
    tns__str_dw r = make_request(*server_, compressed);
    platform::blob changes;
    ASSERT_GT(logs.GetChanges(changes), 0);
    platform::blob none;
    ASSERT_EQ(users.GetChanges(none), 0);
    std::string s1 = logs.Describe("datawindow.syntax"), s2 = users.Describe("datawindow.syntax");
    if (compressed) {
      n_zlib z;
      for (const std::string* s : {&s1, &s2}) {
        std::optional<platform::blob> out;
        ASSERT_TRUE(z.of_compress(*s, out));
        r.ib_syntaxs.push_back(*out);
        r.il_syntaxlens.push_back(static_cast<std::int32_t>(platform::len(*s)));
      }
      pack_payload(r, changes);  // slot 1 only: ib_returns1 / ii_returns1 stay empty
    } else {
      r.is_syntaxs = {s1, s2};
      r.ib_returns = {changes};  // nothing for slot 2
    }
    proxy_.of_updatendw(r);
    EXPECT_EQ(r.ii_return, 1) << r.is_return << r.is_sqlca_err;
    EXPECT_EQ(select_value("sys_log", "count(*)", "computername='" + pc + "'"), "1");
    EXPECT_EQ(execute("delete from sys_log where computername='" + pc + "'"), 1);
  }
  // Change blobs for more DataWindows than syntaxes are refused.
  tns__str_dw extra = make_request(*server_, false);
  {
    DataStore logs;
    logs.SetDataObject("d_syslog");
    extra.is_syntaxs = {logs.Describe("datawindow.syntax")};
  }
  extra.ib_returns = {platform::blob{}, platform::blob{}};
  proxy_.of_updatendw(extra);
  EXPECT_EQ(extra.ii_return, -1);
  EXPECT_FALSE(extra.is_return.empty());
}

}  // namespace

namespace {

// A request whose notcompress is null counts as plain mode: the server reads
// the plain fields and answers in ib_return, and its echo reads as plain too.
TEST_P(ConsoleServerTest, NullPayloadModeIsPlainMode) {
  DataStore ds;
  ds.SetDataObject("d_user_list");
  tns__str_dw r = make_request(*server_, false);
  r.istr_config.notcompress = std::nullopt;
  r.is_syntax = ds.Describe("datawindow.syntax");
  ASSERT_EQ(proxy_.of_retrieve(r), 4) << r.is_return;
  EXPECT_TRUE(r.istr_config.plain_mode());
  EXPECT_TRUE(r.ib_returns.empty());
  ASSERT_EQ(ds.SetFullState(r.ib_return), 1);
  EXPECT_EQ(ds.RowCount(), 4);

  tns__str_dw e = make_request(*server_, false);
  e.istr_config.notcompress = std::nullopt;
  e.is_sql = "select name from sys_user order by id";
  proxy_.of_executesql(e);
  ASSERT_EQ(e.ii_return, 1) << e.is_return;
  EXPECT_TRUE(e.istr_config.plain_mode());
  DataStore names;
  ASSERT_EQ(names.SetFullState(e.ib_return), 1);
  EXPECT_EQ(names.RowCount(), 4);
}

}  // namespace

#ifdef QUILL_TEST_WITH_CLIENT
#include "client/n_quillclient.h"

using client::n_quillclient;

namespace {

// The System.ini that the server wrote for the console, read by the real
// client: its settings log in, and its service URL reaches the server.
// The demo's System.ini names the SQLite demo database.
class ConsoleSqliteTest : public ConsoleServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, ConsoleSqliteTest, sqlite_only(), backend_case_name);

TEST_P(ConsoleSqliteTest, ClientReadsTheWrittenSystemIni) {
  n_quillclient client(server_->data_dir() / "System.ini");
  platform::DateTime now = client.of_getserverdate();
  EXPECT_GE(now.date.year, 2000);
  tns__str_dw r;
  client.of_config_init(r);
  EXPECT_FALSE(r.istr_config.plain_mode()) << "the client always asks for compressed mode";
  r.is_sql = "sys_user";
  r.is_returns = {"name"};
  r.is_filter = "code='admin'";
  r.il_syntaxlen = 1;
  ASSERT_EQ(client.my_soap.of_select(r), 1) << r.is_return;
  EXPECT_EQ(r.is_returns, std::vector<std::string>{"管理员"});
}

}  // namespace
#endif
