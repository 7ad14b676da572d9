// End-to-end tests of the client's dynamic SQL, selects, counts, blob columns
// and procedures against the real data server on both backends.
#include <gtest/gtest.h>

#include <random>

#include "client_e2e_support.h"

using client::n_quillclient;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindowControl;

namespace {

class SqlServicesTest : public ClientServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, SqlServicesTest, all_backends(), backend_case_name);

class SqliteSqlServicesTest : public ClientServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, SqliteSqlServicesTest, sqlite_only(), backend_case_name);

TEST_P(SqlServicesTest, DynamicSqlForms) {
  n_quillclient& c = client();
  EXPECT_EQ(c.of_executesql(std::string("insert into sys_log(userid,computername,functionname,operaction) "
                                        "values(1,'sql-forms','w_124','新添加的数据！')")),
            1);
  EXPECT_EQ(count_rows("COMPUTERNAME = 'sql-forms'"), 1);
  // The batch: the items but the empty ones, joined by CR LF, in one text.
  std::vector<std::optional<std::string>> batch = {
      "insert into sys_log(computername, userid) values('sql-forms', 2)", std::nullopt, "",
      "update sys_log set opercontent = 'batched'\r\n where computername = 'sql-forms'"};
  EXPECT_EQ(c.of_executesql(batch), 1);
  EXPECT_EQ(count_rows("COMPUTERNAME = 'sql-forms' AND OPERCONTENT = 'batched'"), 2);
  EXPECT_TRUE(boxes().empty());

  // A failing batch leaves the table as it was: the delete before the
  // failing item is undone.
  const Rows before = query("SELECT * FROM SYS_LOG ORDER BY ID");
  batch = {"delete from sys_log where computername = 'sql-forms'", "update no_such_table set x = 1"};
  EXPECT_EQ(c.of_executesql(batch), -1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "-1");
  EXPECT_NE(boxes()[0].text.find("item 2"), std::string::npos) << boxes()[0].text;
  EXPECT_NE(boxes()[0].text.find(on_postgres() ? "relation \"no_such_table\" does not exist"
                                               : "no such table: no_such_table"),
            std::string::npos)
      << boxes()[0].text;
  EXPECT_EQ(query("SELECT * FROM SYS_LOG ORDER BY ID"), before);

  // The empty text is the client's own check.
  recorder_->recorder().clear();
  EXPECT_EQ(c.of_executesql(std::string()), -1);
  EXPECT_EQ(c.of_executesql(std::vector<std::optional<std::string>>{std::nullopt, ""}), -1);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].title, "提示");
  EXPECT_EQ(boxes()[0].text, "客户端传入的sql语句不能为空!");
  // A null text goes to the server, which refuses it.
  recorder_->recorder().clear();
  EXPECT_EQ(c.of_executesql(std::optional<std::string>()), -1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "-1");
}

TEST_P(SqlServicesTest, SelectIntoDataStoreAndControl) {
  for (bool plain : {false, true}) {
    client().istr_config.notcompress = plain;
    DataStore ds;
    EXPECT_EQ(client().of_executesql(std::string("select * from sys_log"), ds), 1);
    EXPECT_EQ(ds.RowCount(), count_rows("1 = 1"));
    EXPECT_EQ(ds.ColumnCount(), 7u);
    DataWindowControl dw;
    EXPECT_EQ(client().of_executesql(std::string("select id, computername from sys_log order by id"), dw), 1);
    ASSERT_EQ(dw.ColumnCount(), 2u);
    Rows first = query("SELECT ID, COMPUTERNAME FROM SYS_LOG ORDER BY ID LIMIT 1");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(dw.GetItemString(1, "id"), first[0][0].value());
    // A statement without a result set leaves the receiver as it was.
    EXPECT_EQ(client().of_executesql(std::string("update sys_log set userid = userid where 1 = 0"), dw), 1);
    EXPECT_EQ(dw.ColumnCount(), 2u);
    EXPECT_EQ(dw.RowCount(), ds.RowCount());
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_P(SqlServicesTest, SelectFormsAndCount) {
  n_quillclient& c = client();
  change_database(
      "INSERT INTO SYS_LOG(USERID, COMPUTERNAME, OPERACTION, OPERCONTENT) VALUES "
      "(5, 'sel', 'open', 'one'), (6, 'sel', 'close', 'two'), (7, 'sel', 'open', '')");
  const std::string cond = "computername = 'sel'";
  // Row select of several columns, row 1 and row 2.
  std::vector<std::string> values = {"stale"};
  EXPECT_EQ(
      c.of_select("sys_log", std::vector<std::string>{"operaction", "opercontent"}, cond + " order by id", values), 1);
  EXPECT_EQ(values, (std::vector<std::string>{"open", "one"}));
  EXPECT_EQ(c.of_select("sys_log", std::vector<std::string>{"userid", "opercontent"}, cond + " order by id", values,
                        std::int16_t{2}),
            1);
  EXPECT_EQ(values, (std::vector<std::string>{"6", "two"}));
  // A row past the end: the server's 0, and its (empty) values.
  EXPECT_EQ(c.of_select("sys_log", std::vector<std::string>{"userid"}, cond, values, std::int16_t{9}), 0);
  EXPECT_TRUE(values.empty());
  // One column as text; the tab when there is no such row or the select fails.
  EXPECT_EQ(c.of_select("sys_log", "opercontent", cond + " and userid = 6"), "two");
  EXPECT_EQ(c.of_select("sys_log", "opercontent", cond + " order by id", std::int16_t{3}), "");
  EXPECT_EQ(c.of_select("sys_log", "opercontent", cond + " and userid = 99"), "\t");
  EXPECT_EQ(c.of_select("no_such_table", "x", ""), "\t");
  EXPECT_EQ(c.of_select("sys_log", "count(*)", ""), std::to_string(count_rows("1 = 1")));
  // The column select: every value of one column.
  std::vector<std::string> column;
  EXPECT_EQ(c.of_select("sys_log", "userid", cond + " order by id", column), 3);
  EXPECT_EQ(column, (std::vector<std::string>{"5", "6", "7"}));
  EXPECT_EQ(c.of_select("sys_log", "userid", "computername = 'nobody'", column), 0);
  EXPECT_TRUE(column.empty());
  // Counts.
  EXPECT_EQ(c.of_getcount("sys_log", cond), 3);
  EXPECT_EQ(c.of_getcount("sys_log", cond + " and operaction = 'open'"), 2);
  EXPECT_EQ(c.of_getcount("sys_log", ""), count_rows("1 = 1"));
  EXPECT_EQ(c.of_getcount("no_such_table", ""), 0);
  EXPECT_EQ(c.of_getcount("", ""), 0);
  EXPECT_TRUE(boxes().empty());
}

// 20 MB through of_updateblob and back through both of_selectblob forms: three
// pieces each way, byte for byte, also in the database file.
TEST_P(SqlServicesTest, TwentyMegabyteBlobRoundTrip) {
  n_quillclient& c = client();
  ASSERT_EQ(c.of_executesql("create table if not exists doc_blob (id integer primary key, data " +
                            std::string(blob_type()) + ")"),
            1);
  ASSERT_EQ(c.of_executesql(std::string("insert into doc_blob(id, data) values (1, null)")), 1);
  platform::blob value(20'000'000);
  std::mt19937 gen(7);
  for (std::size_t i = 0; i < value.size(); i += 4) {
    const std::uint32_t r = gen();
    for (std::size_t k = 0; k < 4 && i + k < value.size(); ++k) value[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  std::vector<std::int32_t> sizes;
  std::vector<platform::blob> pieces;
  c.of_parts_compress(value, sizes, pieces);
  ASSERT_EQ(sizes, (std::vector<std::int32_t>{9'276'500, 9'276'500, 1'447'000}));

  EXPECT_EQ(c.of_updateblob("doc_blob", "data", value, "id = 1"), 1);
  Rows stored = query("SELECT data FROM doc_blob WHERE id = 1");
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0][0]);
  EXPECT_TRUE(stored_blob(*stored[0][0]) == value);

  std::optional<platform::blob> back = c.of_selectblob("doc_blob", "data", "id = 1");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == value);
  std::optional<platform::blob> by_ref;
  EXPECT_EQ(c.of_selectblob("doc_blob", "data", by_ref, "id = 1"), 1);
  ASSERT_TRUE(by_ref);
  EXPECT_TRUE(*by_ref == value);
  EXPECT_TRUE(boxes().empty());

  // A row that does not exist: the server's failure, shown, and an empty blob.
  by_ref = platform::blob{1, 2, 3};
  EXPECT_EQ(c.of_selectblob("doc_blob", "data", by_ref, "id = 2"), -1);
  EXPECT_EQ(by_ref, platform::blob{});
  EXPECT_EQ(c.of_updateblob("doc_blob", "data", value, "id = 2"), -1);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].title, "");
  EXPECT_NE(boxes()[0].text.find("no row"), std::string::npos) << boxes()[0].text;
}

// SQLite has no stored procedures: the server's failure, shown with the
// answer's status as the title; the client's checks send nothing.
TEST_P(SqliteSqlServicesTest, ProceduresFailOnSqlite) {
  n_quillclient& c = client();
  EXPECT_EQ(c.of_excuteproc(std::string("  sp_demo 1  ")), -1);
  std::vector<std::string> values = {"kept"};
  EXPECT_EQ(c.of_excuteproc2(std::string("sp_demo"), values), -1);
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  std::optional<platform::blob> b = platform::blob{9};
  EXPECT_EQ(c.of_excuteproc3(std::string("sp_demo"), b), -1);
  EXPECT_EQ(b, platform::blob{9});
  DataStore ds;
  EXPECT_EQ(c.of_excuteproc3(std::string("sp_demo"), ds), -1);
  EXPECT_FALSE(ds.HasObject());
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& m : shown) {
    EXPECT_EQ(m.title, "-1");
    EXPECT_NE(m.text.find("SQLite"), std::string::npos) << m.text;
  }
  recorder_->recorder().clear();
  EXPECT_EQ(c.of_excuteproc(std::string()), -1);
  EXPECT_EQ(c.of_excuteproc(std::nullopt), -1);
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
