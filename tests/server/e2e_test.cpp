// End-to-end tests: the client's proxy against the real server process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <pugixml.hpp>

#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "datawindow/changes.h"
#include "datawindow/saved.h"
#include "e2e_support.h"
#include "platform/runtime_error.h"
#include "server_fixture.h"
#include "support/test_support.h"
#include "wire/soap_codec.h"

using client::n_quillserversoap;
using compression::n_zlib;
using wire::tns__str_config;
using wire::tns__str_dw;
using wire::tns__str_retrieve;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::Value;

namespace {

// The server of the test's backend (server_fixture.h); each test works on
// rows of its own.
class ServerTest : public BackendServerTest {
 protected:
  using BackendServerTest::count;
  // This overload would hide the base class's count with a table name, which is why the
  // using-declaration above is needed. Tests pass an empty condition to count the whole table.
  long count(const std::string& cond) { return count("sys_log", cond); }

  // Sends `body` as it is; returns the HTTP status and the body of the answer.
  std::pair<int, std::string> post_raw(const std::string& body, const std::string& action = "",
                                       const std::string& query = "") {
    // Bypasses the proxy, so that a test can send text the proxy would not build. The SOAPAction
    // header is left out when `action` is empty, and status 0 stands for no answer at all.
    httplib::Client c("127.0.0.1", server_->port());
    httplib::Headers h;
    if (!action.empty()) h.emplace("SOAPAction", action);
    auto res = c.Post(std::string(wire::kServicePath) + query, h, body, std::string(wire::kContentType));
    if (!res) return {0, ""};
    return {res->status, res->body};
  }

  // Asks for the server's date as a cheap sign of life after a bad request. The year check tells a
  // real date from an empty one; the exact time does not matter here.
  void expect_serving() {
    platform::DateTime now = proxy_.of_getserverdate();
    EXPECT_GE(now.date.year, 2000);
  }
};

// Runs each TEST_P of ServerTest once per backend, so its expectations must hold on both databases
// or branch on on_postgres().
INSTANTIATE_TEST_SUITE_P(Backends, ServerTest, all_backends(), backend_case_name);

// What only SQLite has: the server's own accounts, database files, pragmas.
class SqliteServerTest : public ServerTest {};
// The derived suite has its own instantiation. The tests written for ServerTest belong to that
// suite's name and are not run a second time here.
INSTANTIATE_TEST_SUITE_P(Backends, SqliteServerTest, sqlite_only(), backend_case_name);

// Checks three outputs of the first start: the client's settings in System.ini, the account in
// server.ini and the lines the server printed. The suite runs on each backend, so the SQLite demo
// settings are expected in System.ini on both.
TEST_P(ServerTest, DemoSetupWroteConsoleSettingsAndHashedAccount) {
  std::ifstream ini(server_->data_dir() / "System.ini");
  std::stringstream text;
  text << ini.rdbuf();
  EXPECT_NE(text.str().find("QuillServer=" + server_->address()), std::string::npos);
  EXPECT_NE(text.str().find("DBType=SQLITE"), std::string::npos);
  EXPECT_NE(text.str().find("Database=demo.db"), std::string::npos);
  std::ifstream conf(server_->data_dir() / "server.ini");
  std::stringstream ctext;
  ctext << conf.rdbuf();
  // The prefix shows that a derived hash is stored for the account. The two checks after it search
  // for the clear password in the settings file and in the first output lines.
  EXPECT_NE(ctext.str().find("demo = pbkdf2-sha256$"), std::string::npos);
  EXPECT_EQ(ctext.str().find(server_->password()), std::string::npos) << "the clear password is stored";
  EXPECT_EQ(server_->first_lines().find(server_->password()), std::string::npos) << "the password was printed";
}

TEST_P(ServerTest, WsdlNamesAllOperationsWithTheirSoapActions) {
  httplib::Client c("127.0.0.1", server_->port());
  auto res = c.Get(std::string(wire::kServicePath) + std::string(wire::kWsdlQuery));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(res->body.c_str()));
  pugi::xml_node defs = doc.child("wsdl:definitions");
  ASSERT_TRUE(defs);
  EXPECT_STREQ(defs.attribute("targetNamespace").value(), "http://tempuri.org");
  std::set<std::string> port_ops;
  // A set drops repeated names, so a size of 11 means eleven different operations and not merely
  // eleven elements.
  for (auto op : defs.child("wsdl:portType").children("wsdl:operation")) port_ops.insert(op.attribute("name").value());
  EXPECT_EQ(port_ops.size(), 11u);
  std::map<std::string, std::string> actions;
  pugi::xml_node binding = defs.child("wsdl:binding");
  EXPECT_STREQ(binding.child("soap:binding").attribute("transport").value(), "http://schemas.xmlsoap.org/soap/http");
  for (auto op : binding.children("wsdl:operation")) {
    actions[op.attribute("name").value()] = op.child("soap:operation").attribute("soapAction").value();
    EXPECT_STREQ(op.child("soap:operation").attribute("style").value(), "document");
    EXPECT_STREQ(op.child("wsdl:input").child("soap:body").attribute("use").value(), "literal");
  }
  // Stops here on a wrong count. In the loop below, actions[name] would insert an empty text for a
  // missing operation, which then fails the comparison with the expected action.
  ASSERT_EQ(actions.size(), 11u);
  // Walks the operations known to the wire code and looks each one up in both WSDL sections.
  // Together with the counts of 11 this shows that neither section lacks an operation or has one
  // too many.
  for (auto op : wire::kOperations) {
    std::string name(wire::operation_name(op));
    EXPECT_TRUE(port_ops.count(name)) << name;
    EXPECT_EQ(actions[name], "http://tempuri.org/" + name);
  }
  std::string location =
      defs.child("wsdl:service").child("wsdl:port").child("soap:address").attribute("location").value();
  // The service address must name the port this server process really listens on, since a client
  // generated from the WSDL would call it.
  EXPECT_EQ(location, "http://" + server_->address() + "/Varo_QuillServer/n_quillserver.asmx");
  // Every record wrapper names its record element.
  std::string body = res->body;
  EXPECT_NE(body.find("name=\"of_selectResponse\""), std::string::npos);
  EXPECT_NE(body.find("name=\"astr_dw\""), std::string::npos);
  EXPECT_NE(body.find("name=\"ii_returns5\""), std::string::npos);
}

// The WSDL's schema describes the messages the client and the server really
// exchange: a request and its answer validate against it (xmllint).
TEST_P(ServerTest, WsdlSchemaValidatesRealMessages) {
  httplib::Client c("127.0.0.1", server_->port());
  auto res = c.Get(std::string(wire::kServicePath) + std::string(wire::kWsdlQuery));
  ASSERT_TRUE(res);
  pugi::xml_document wsdl;
  ASSERT_TRUE(wsdl.load_string(res->body.c_str()));
  pugi::xml_document xsd;
  // The schema is copied into a document of its own because xmllint wants a schema file and not a
  // WSDL.
  pugi::xml_node schema = xsd.append_copy(wsdl.child("wsdl:definitions").child("wsdl:types").child("s:schema"));
  // Prefixes declared on an ancestor in the WSDL do not come along with the copied element, so `s`
  // and `tns` are declared again for the schema to stand alone.
  schema.append_attribute("xmlns:s") = "http://www.w3.org/2001/XMLSchema";
  schema.append_attribute("xmlns:tns") = "http://tempuri.org";
  auto dir = server_->data_dir();
  ASSERT_TRUE(xsd.save_file((dir / "service.xsd").c_str()));
  // Cuts the message element out of its SOAP envelope, writes it to a file and validates that file
  // with xmllint. An ASSERT in the lambda leaves the lambda alone; the test itself goes on with
  // the next message.
  auto validate = [&](const std::string& envelope, const char* name) {
    pugi::xml_document env, body;
    ASSERT_TRUE(env.load_string(envelope.c_str())) << name;
    pugi::xml_node element = env.first_child().child("soap:Body").first_child();
    ASSERT_TRUE(element) << name;
    body.append_copy(element);
    // The element may have inherited its default namespace from the envelope, and it would be in
    // no namespace once cut out. It is added if absent, because a repeated attribute is not
    // well-formed XML.
    if (!body.first_child().attribute("xmlns")) body.first_child().append_attribute("xmlns") = "http://tempuri.org";
    if (!body.first_child().attribute("xmlns:xsi"))
      body.first_child().append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    std::string file = (dir / (std::string(name) + ".xml")).string();
    ASSERT_TRUE(body.save_file(file.c_str())) << name;
    // Error output is joined to standard output, so that the schema errors xmllint reports end up
    // in the failure message.
    std::string cmd = "xmllint --noout --schema " + (dir / "service.xsd").string() + " " + file + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // The result is zero when the command ran and exited with 0. The shell gives a nonzero status
    // if xmllint is not installed, so a missing tool fails the test instead of skipping the check.
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << name << ": " << out;
  };
  tns__str_dw r = make_request(*server_, true);
  pack_syntax(r, syslog_syntax(std::string(kSyslogSelect) + " WHERE USERID = :u", {{"u", "number"}}));
  r.istr_retrieve = {arg_num(1), arg_string("x")};
  // These lists put array elements, one of them an empty string, into the request, so the schema's
  // array types are checked along with the plain fields.
  r.ii_returns = {1, 2, 3};
  r.is_returns = {"a", ""};
  std::string request = wire::encode_request(wire::Operation::of_retrieve, r);
  validate(request, "of_retrieve");
  validate(wire::encode_getserverdate_request(), "of_getserverdate");
  // Posts the very text that was validated, so that the request the schema accepts is also one the
  // server answers with 200.
  auto answer = c.Post(std::string(wire::kServicePath), request, std::string(wire::kContentType));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  validate(answer->body, "of_retrieveResponse");
  tns__str_dw sel = make_request(*server_, false);
  // Is_sql holds the table, is_returns the columns and il_syntaxlen the row number. This request
  // is in plain mode, so both modes have an answer validated.
  sel.is_sql = "sys_log";
  sel.is_returns = {"id", "computername"};
  sel.il_syntaxlen = 1;
  auto sel_answer = c.Post(std::string(wire::kServicePath), wire::encode_request(wire::Operation::of_select, sel),
                           std::string(wire::kContentType));
  ASSERT_TRUE(sel_answer);
  validate(sel_answer->body, "of_selectResponse");
  // A save's answer with the values the database filled in.
  DataStore ds;
  ASSERT_EQ(ds.Create(syslog_syntax()), 1);
  ds.SetItem(ds.InsertRow(0), "computername", Value("wsdl-save"));
  tns__str_dw save = make_request(*server_, true);
  pack_syntax(save, ds.Describe("datawindow.syntax"));
  platform::blob changes;
  // GetChanges returns the number of changes; the one inserted row makes it 1.
  ASSERT_EQ(ds.GetChanges(changes), 1);
  pack_payload(save, changes);
  auto save_answer = c.Post(std::string(wire::kServicePath), wire::encode_request(wire::Operation::of_update, save),
                            std::string(wire::kContentType));
  ASSERT_TRUE(save_answer);
  // Makes sure that the answer holds saved values before it is validated. Without them the schema
  // check would pass without having looked at that part.
  EXPECT_NE(save_answer->body.find("<ib_saveds><base64Binary>"), std::string::npos);
  validate(save_answer->body, "of_updateResponse");
}

TEST_P(ServerTest, GetWithoutWsdlQueryAndOtherPathsFailClearly) {
  httplib::Client c("127.0.0.1", server_->port());
  // The service path without the WSDL query is a known path used wrongly, so it gets 400 and a
  // hint to use POST. An unknown path gets 404.
  auto res = c.Get(std::string(wire::kServicePath));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("POST"), std::string::npos);
  res = c.Get("/other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_P(ServerTest, ServerDateIsNow) {
  platform::DateTime before = platform::now_datetime();
  platform::DateTime got = proxy_.of_getserverdate();
  EXPECT_EQ(got.date, before.date);
  // Compares seconds since midnight, so a minute change in between does no harm: 10:00:58 and
  // 10:01:01 become 36058 and 36061, which are 3 apart and within the allowed 5.
  EXPECT_LE(std::abs((got.time.hour * 3600 + got.time.minute * 60 + got.time.second) -
                     (before.time.hour * 3600 + before.time.minute * 60 + before.time.second)),
            5);
}

TEST_P(ServerTest, RowSelectColumnSelectAndCount) {
  // The result 1 means success and is not a row count: this statement inserts three rows.
  ASSERT_EQ(exec("insert into sys_log(userid,computername,functionname,operaction,opercontent) values "
                 "(1,'sel-pc','sel_fn','a1','c1'),(2,'sel-pc','sel_fn','a2','c2'),(3,'sel-pc','sel_fn','a3',NULL)"),
            1);
  EXPECT_EQ(count("computername='sel-pc'"), 3);
  for (bool compressed : {true, false}) {
    tns__str_dw r = make_request(*server_, compressed);
    r.is_sql = "sys_log";
    // The list works both ways: it carries the column names in the request and the values in the
    // answer. A request that is sent again must have it filled anew.
    r.is_returns = {"operaction", "opercontent"};
    r.is_filter = "computername='sel-pc' order by userid";
    // In row mode this field is the row number, counted from 1 in the order of the filter. Ordered
    // by userid, row 2 is the one with userid 2, which gives "a2" and "c2".
    r.il_syntaxlen = 2;
    EXPECT_EQ(proxy_.of_select(r), 1) << r.is_return;
    EXPECT_EQ(r.is_returns, (std::vector<std::string>{"a2", "c2"}));
    EXPECT_EQ(r.istr_config.notcompress, !compressed);
    EXPECT_TRUE(r.istr_config.logpass.empty()) << "the password came back";
  }
  // Column select: all rows of one column; a null value is "".
  tns__str_dw c = make_request(*server_, true);
  c.is_sql = "sys_log";
  c.is_returns = {"opercontent"};
  // The filter may begin with WHERE or leave it out, as in the row select above; both forms are
  // served.
  c.is_filter = "WHERE computername='sel-pc' order by userid";
  // The value 1 switches of_select from one row of several columns to all rows of one column. The
  // third row's NULL must arrive as an empty text and not shorten the list to two.
  c.ii_return = 1;
  EXPECT_EQ(proxy_.of_select(c), 1) << c.is_return;
  EXPECT_EQ(c.is_returns, (std::vector<std::string>{"c1", "c2", ""}));
  // No such row: 0 and no values.
  tns__str_dw none = make_request(*server_, true);
  none.is_sql = "sys_log";
  none.is_returns = {"opercontent"};
  none.is_filter = "functionname='w_flow_work_new1111'";
  none.il_syntaxlen = 1;
  // A row number beyond the result is no error: the answer is 0, and the column names of the
  // request are cleared from the list.
  EXPECT_EQ(proxy_.of_select(none), 0);
  EXPECT_TRUE(none.is_returns.empty());
  // The demo rows the console's panel asks for.
  tns__str_dw demo = make_request(*server_, true);
  demo.is_sql = "sys_log";
  demo.is_returns = {"operaction", "opercontent"};
  demo.is_filter = "functionname='w_flow_work_new'";
  demo.il_syntaxlen = 1;
  EXPECT_EQ(proxy_.of_select(demo), 1);
  EXPECT_EQ(demo.is_returns.size(), 2u);
}

TEST_P(ServerTest, SelectFailuresAreAnswers) {
  // One request per case. `row` goes to il_syntaxlen and `mode` to ii_return, where 1 asks for a
  // column select.
  struct Case {
    std::string table;
    std::vector<std::string> columns;
    std::string cond;
    std::int32_t row;
    std::int32_t mode;
    std::string message_part;
  };
  // Row numbers 0 and -5 lie below the first valid row. A second statement is tried in the
  // condition in both modes and in the table name, since both texts become part of the SELECT. The
  // last case asks a column select for two columns.
  std::vector<Case> cases = {
      {"", {"id"}, "", 1, 0, "table"},
      {"sys_log", {}, "", 1, 0, "column"},
      {"sys_log", {"id"}, "", 0, 0, "row number"},
      {"sys_log", {"id"}, "", -5, 0, "row number"},
      {"no_such_table", {"id"}, "", 1, 0, "no such table"},
      {"sys_log", {"no_such_column"}, "", 1, 0, "no such column"},
      {"sys_log", {"id"}, "1=1; DELETE FROM sys_log", 1, 0, "exactly one statement"},
      {"sys_log", {"id"}, "1=1; DELETE FROM sys_log", 1, 1, "exactly one statement"},
      {"sys_log; DELETE FROM sys_log", {"id"}, "", 1, 0, "exactly one statement"},
      {"sys_log", {"id", "userid"}, "", 1, 1, "exactly one column"},
  };
  // Counted before and after the cases: an unchanged total shows that none of the refused DELETE
  // statements ran.
  long before = count("");
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = c.table;
    r.is_returns = c.columns;
    r.is_filter = c.cond;
    r.il_syntaxlen = c.row;
    r.ii_return = c.mode;
    EXPECT_EQ(proxy_.of_select(r), -1) << c.table << " / " << c.cond;
    // The expected texts go through db_text because the two databases word their errors
    // differently.
    EXPECT_NE(r.is_return.find(db_text(c.message_part)), std::string::npos) << r.is_return;
  }
  EXPECT_EQ(count(""), before);
}

TEST_P(ServerTest, BlobRoundTripsInBothModesAndSeveralPieces) {
  ASSERT_EQ(exec(std::string("create table blobs (id integer primary key, data ") + blob_type() + ")"), 1);
  // The rows exist before the test writes to them, because of_updateblob changes an existing row
  // and fails when none matches.
  ASSERT_EQ(exec("insert into blobs (id, data) values (1, NULL), (2, NULL)"), 1);
  // A fixed seed gives the same large value on each run, so that a failure can be repeated.
  std::mt19937 rng(7);
  // The values are an empty blob, a short one with the byte values 0 and 255, and one that is a
  // single byte longer than a request piece.
  std::vector<platform::blob> values = {{}, {0, 1, 2, 255}, platform::blob(kPiece + 1)};
  for (auto& b : values[2]) b = static_cast<std::uint8_t>(rng() % 7);  // compressible, 2 pieces
  for (bool compressed : {true, false}) {
    for (const auto& v : values) {
      tns__str_dw up = make_request(*server_, compressed);
      up.is_sql = "blobs";
      // For the blob operations is_syntax is the plain name of the column, so it is set directly
      // and not through pack_syntax.
      up.is_syntax = "data";
      up.is_filter = "id = 2";
      pack_payload(up, v);
      EXPECT_EQ(proxy_.of_updateblob(up), 1) << up.is_return;
      tns__str_dw get = make_request(*server_, compressed);
      get.is_sql = "blobs";
      get.is_syntax = "data";
      get.is_filter = "id = 2";
      EXPECT_EQ(proxy_.of_selectblob(get), 1) << get.is_return;
      EXPECT_EQ(get.istr_config.notcompress, !compressed);
      // Piece sizes are compared for the large value alone, since plain answers have no pieces.
      if (compressed && v.size() > kPiece) {
        // The server cuts its answers in pieces of kAnswerPiece bytes.
        const std::size_t n = (v.size() + kAnswerPiece - 1) / kAnswerPiece;
        std::vector<std::int32_t> sizes(n, static_cast<std::int32_t>(kAnswerPiece));
        sizes.back() = static_cast<std::int32_t>(v.size() - (n - 1) * kAnswerPiece);
        EXPECT_EQ(get.ib_returns.size(), n);
        EXPECT_EQ(get.ii_returns, sizes);
      }
      // Also compares the empty value, which must come back as an empty blob and not as a failure.
      EXPECT_EQ(unpack_payload(get), v);
    }
  }
  // No row matches: both fail with a message; the other row is untouched.
  tns__str_dw up = make_request(*server_, true);
  up.is_sql = "blobs";
  up.is_syntax = "data";
  up.is_filter = "id = 99";
  pack_payload(up, {1, 2, 3});
  // An update that matches no row would be a success for the database; the operation has to report
  // it as an error, so that the client knows nothing was stored.
  EXPECT_EQ(proxy_.of_updateblob(up), -1);
  EXPECT_NE(up.is_return.find("no row"), std::string::npos);
  tns__str_dw get = make_request(*server_, true);
  get.is_sql = "blobs";
  get.is_syntax = "data";
  get.is_filter = "id = 99";
  EXPECT_EQ(proxy_.of_selectblob(get), -1);
  // A condition cannot carry a second statement.
  tns__str_dw bad = make_request(*server_, true);
  bad.is_sql = "blobs";
  bad.is_syntax = "data";
  bad.is_filter = "id = 1; DROP TABLE blobs";
  pack_payload(bad, {9});
  EXPECT_EQ(proxy_.of_updateblob(bad), -1);
  EXPECT_NE(bad.is_return.find("exactly one statement"), std::string::npos);
  tns__str_dw still = make_request(*server_, true);
  still.is_sql = "blobs";
  still.is_syntax = "data";
  still.is_filter = "id = 1";
  // Reads row 1 after the refused DROP TABLE. The result 1 shows that the table still exists and
  // that a NULL blob is read without an error.
  EXPECT_EQ(proxy_.of_selectblob(still), 1) << still.is_return;
}

TEST_P(SqliteServerTest, StoredProceduresFailClearlyOnSqlite) {
  // The three values of ii_return are tried in turn. Each must fail with -1 both as the call's
  // result and in ii_return, which carried the mode on the way in.
  for (std::int32_t mode : {1, 2, 3}) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "p_test(1)";
    r.ii_return = mode;
    EXPECT_EQ(proxy_.of_excuteproc(r), -1);
    EXPECT_EQ(r.ii_return, -1);
    EXPECT_NE(r.is_return.find("SQLite"), std::string::npos);
  }
}

TEST_P(ServerTest, ExecuteSqlRunsStatementsAndBatches) {
  // The console's statements.
  EXPECT_EQ(exec("insert into sys_log(userid,computername,functionname,operaction) "
                 "values(1,'computer123','w_124','新添加的数据！')"),
            1);
  EXPECT_EQ(count("computername='computer123'"), 1);
  EXPECT_EQ(exec("update sys_log set operaction='打开窗口_UPDATE' where functionname='w_flow_work_new'"), 1);
  EXPECT_EQ(exec("delete from sys_log where computername='computer123'"), 1);
  EXPECT_EQ(count("computername='computer123'"), 0);
  // A batch of items joined by CR LF, one of them spanning two lines.
  EXPECT_EQ(exec("insert into sys_log(computername) values('batch-pc')\r\n"
                 "update sys_log set userid = 7\r\n  where computername = 'batch-pc'\r\n"
                 "insert into sys_log(computername, userid) values('batch-pc', 8);"),
            1);
  // Two inserted rows, one of them with userid 7, show that the indented `where` line was taken as
  // part of its update. Run as an item of its own, it would have failed the batch.
  EXPECT_EQ(count("computername='batch-pc'"), 2);
  EXPECT_EQ(count("computername='batch-pc' and userid = 7"), 1);
  // A failing item undoes the whole batch; the message names its number and
  // the database's error.
  tns__str_dw r;
  // Item 1 is valid and would delete both rows. The count of 2 below shows that the failure of
  // item 2 brought them back.
  EXPECT_EQ(exec("delete from sys_log where computername='batch-pc'\r\nupdate no_such_table set x = 1", &r), -1);
  EXPECT_NE(r.is_return.find("item 2 of the SQL text failed, nothing of the text was applied: "), std::string::npos)
      << r.is_return;
  // Each database words the missing table in its own way, and the answer must contain that
  // original text after the item number.
  EXPECT_NE(
      r.is_return.find(on_postgres() ? "relation \"no_such_table\" does not exist" : "no such table: no_such_table"),
      std::string::npos)
      << r.is_return;
  EXPECT_EQ(count("computername='batch-pc'"), 2);
  // A statement that fails while running (not while being prepared) undoes the
  // items before it too.
  EXPECT_EQ(exec("update sys_log set userid = 99 where computername='batch-pc'\r\n"
                 "insert into sys_log(id, computername) select id, 'dup' from sys_log where computername='batch-pc'",
                 &r),
            -1);
  // The second item copies ids that exist already, so it prepares without an error and breaks the
  // unique key when it runs. The update of item 1 to userid 99 must be gone as well.
  EXPECT_NE(r.is_return.find("item 2 of the SQL text failed"), std::string::npos) << r.is_return;
  EXPECT_NE(r.is_return.find(db_text("UNIQUE constraint failed")), std::string::npos) << r.is_return;
  EXPECT_EQ(count("computername='batch-pc' and userid = 99"), 0);
  EXPECT_EQ(count("computername='dup'"), 0);
  // Blank text holds no statement, and that counts as a failure, not as an empty success.
  EXPECT_EQ(exec("   ", &r), -1);
  EXPECT_EQ(exec("this is not sql", &r), -1);
  EXPECT_FALSE(r.is_return.empty());
  // The text runs in a transaction of its own: statements that open or end
  // one are refused, and nothing of the text is applied.
  for (const char* text : {"begin; insert into sys_log(computername) values('open-tx')",
                           "insert into sys_log(computername) values('open-tx')\r\ncommit",
                           "insert into sys_log(computername) values('open-tx'); /* c */ end transaction",
                           "insert into sys_log(computername) values('open-tx')\r\n-- x\r\nrollback"}) {
    // In two of the texts a comment stands right before the forbidden word, so looking at the
    // start of an item alone would not find it. The insert before it must not stay either.
    EXPECT_EQ(exec(text, &r), -1) << text;
    EXPECT_NE(r.is_return.find("BEGIN, COMMIT, END and ROLLBACK cannot be used"), std::string::npos) << r.is_return;
  }
  EXPECT_EQ(count("computername='open-tx'"), 0);
  // Savepoints stay inside the text's transaction.
  EXPECT_EQ(exec("savepoint a; insert into sys_log(computername) values('sp-tx'); rollback to a; release a", &r), 1)
      << r.is_return;
  // The text as a whole succeeds, but its insert was rolled back to the savepoint, so no row is
  // left.
  EXPECT_EQ(count("computername='sp-tx'"), 0);
  // A plain insert afterwards must be kept. This would show a transaction left open by one of the
  // texts above.
  EXPECT_EQ(exec("insert into sys_log(computername) values('after-open-tx')"), 1);
  EXPECT_EQ(count("computername='after-open-tx'"), 1);
}

TEST_P(SqliteServerTest, ConnectionStateDoesNotReachTheNextRequest) {
  tns__str_dw r;
  // What a request leaves in its connection (temporary tables, pragmas) does
  // not reach the next request, even on the same worker and connection.
  EXPECT_EQ(exec("create temp table scratch (x)"), 1);
  EXPECT_EQ(exec("select * from scratch", &r), -1);
  EXPECT_NE(r.is_return.find("no such table"), std::string::npos) << r.is_return;
  // Pragmas that change a setting are refused; those that read are served.
  EXPECT_EQ(exec("pragma foreign_keys = off", &r), -1);
  EXPECT_NE(r.is_return.find("not authorized"), std::string::npos) << r.is_return;
  // Reads the setting through SQLite's table-valued function, which is a SELECT and changes
  // nothing.
  EXPECT_EQ(exec("select * from pragma_foreign_keys", &r), 1);
  {
    DataStore fk;
    ASSERT_EQ(fk.SetFullState(unpack_payload(r)), 1);
    EXPECT_EQ(fk.GetItem(1, 1).to_text(), "1");
  }
  // ATTACH would reach files outside the data folder.
  EXPECT_EQ(exec("attach database '/tmp/quill_outside.db' as o", &r), -1);
}

TEST_P(ServerTest, ExecuteSqlSelectAnswersAFullState) {
  for (bool compressed : {true, false}) {
    tns__str_dw r;
    ASSERT_EQ(exec("select * from sys_log", &r, compressed), 1) << r.is_return;
    platform::blob state = unpack_payload(r);
    DataStore ds;
    ASSERT_EQ(ds.SetFullState(state), 1);
    // Select results come as a full state that a DataStore can load without having been created
    // first; its row and column counts are compared with the table.
    EXPECT_EQ(ds.RowCount(), count(""));
    EXPECT_EQ(ds.ColumnCount(), 7u);
    // Processing "1" is the grid style. The syntax test further down gets the same value for a
    // grid and "0" for a tabular object.
    EXPECT_EQ(ds.Describe("datawindow.processing"), "1");
  }
  tns__str_dw r;
  // An aggregate without GROUP BY returns one row even when no row matches, so the count is 0 and
  // max(id) is NULL. The second column has no alias, so the server has to name it itself.
  ASSERT_EQ(exec("select count(*) as n, max(id) from sys_log where 1 = 0", &r), 1);
  DataStore ds;
  ASSERT_EQ(ds.SetFullState(unpack_payload(r)), 1);
  EXPECT_EQ(ds.RowCount(), 1);
  EXPECT_EQ(ds.GetItemString(1, "n"), "0");
}

TEST_P(ServerTest, SqlSelectOfPainterStatement) {
  for (bool compressed : {true, false}) {
    tns__str_dw r = make_request(*server_, compressed);
    // The painter's form is translated to SQL without being run, and the column names come out
    // qualified with their table as the PBSELECT text has them.
    pack_syntax(r, syslog_syntax(kSyslogPainter));
    EXPECT_EQ(proxy_.of_getsqlselect(r), 1) << r.is_return;
    EXPECT_EQ(r.is_sql,
              "SELECT SYS_LOG.ID, SYS_LOG.USERID, SYS_LOG.COMPUTERNAME, SYS_LOG.FUNCTIONNAME, SYS_LOG.OPERACTION, "
              "SYS_LOG.OPERCONTENT, SYS_LOG.OPERDATE FROM SYS_LOG");
  }
  tns__str_dw bad = make_request(*server_, true);
  // A well-formed syntax whose statement holds an unknown clause. It must fail in the PBSELECT
  // translation, unlike the next request, whose syntax cannot be parsed at all.
  pack_syntax(bad, syslog_syntax("PBSELECT( VERSION(400) TABLE(NAME=\"SYS_LOG\" ) FROBNICATE(X=1))"));
  EXPECT_EQ(proxy_.of_getsqlselect(bad), -1);
  EXPECT_NE(bad.is_return.find("PBSELECT"), std::string::npos) << bad.is_return;
  tns__str_dw garbage = make_request(*server_, true);
  pack_syntax(garbage, "this is no DataWindow syntax (");
  EXPECT_EQ(proxy_.of_getsqlselect(garbage), -1);
  EXPECT_NE(garbage.is_return.find("syntax"), std::string::npos);
}

TEST_P(ServerTest, SyntaxFromSqlIsUtf16Text) {
  for (bool compressed : {true, false}) {
    tns__str_dw r = make_request(*server_, compressed);
    // Here is_sql and is_syntax travel as plain text in both modes; the mode decides how the
    // answer's payload is packed.
    r.is_sql = "SELECT * FROM SYS_LOG";
    r.is_syntax = "style(type=grid)";
    EXPECT_EQ(proxy_.of_getsyntaxfromsql(r), 1) << r.is_return;
    EXPECT_EQ(r.istr_config.notcompress, !compressed);
    platform::blob b = unpack_payload(r);
    // UTF-16 uses two bytes per unit, so an odd size would mean a truncated text. The test stops
    // before converting it.
    ASSERT_EQ(b.size() % 2, 0u);
    std::string syntax = platform::from_utf16le(b);
    datawindow::DataWindowObject o;
    ASSERT_TRUE(datawindow::parse_syntax(syntax, &o).ok()) << syntax;
    // The column count is asserted because the checks below read columns 0 and 6 by index.
    ASSERT_EQ(o.table.columns.size(), 7u);
    EXPECT_EQ(o.table.columns[0].name, "id");
    EXPECT_EQ(o.table.columns[6].type.kind, datawindow::ColumnKind::DateTime);
    EXPECT_EQ(o.processing(), "1");
  }
  tns__str_dw tabular = make_request(*server_, false);
  tabular.is_sql = "SELECT id, name FROM sys_user";
  tabular.is_syntax = "style(type=tabular)";
  ASSERT_EQ(proxy_.of_getsyntaxfromsql(tabular), 1) << tabular.is_return;
  datawindow::DataWindowObject t;
  // The request was made in plain mode, so the text is read from ib_return directly.
  ASSERT_TRUE(datawindow::parse_syntax(platform::from_utf16le(tabular.ib_return), &t).ok());
  EXPECT_EQ(t.processing(), "0");
  EXPECT_EQ(t.table.columns.size(), 2u);
  tns__str_dw bad = make_request(*server_, true);
  // The statement is valid SQL but yields no columns to build an object from, so it is refused
  // with a message that asks for a SELECT.
  bad.is_sql = "delete from sys_log";
  bad.is_syntax = "style(type=grid)";
  EXPECT_EQ(proxy_.of_getsyntaxfromsql(bad), -1);
  EXPECT_NE(bad.is_return.find("SELECT"), std::string::npos);
}

TEST_P(ServerTest, RetrieveInBothModesWithPainterStatementAndArguments) {
  long total = count("");
  for (bool compressed : {true, false}) {
    for (const char* statement : {kSyslogSelect, kSyslogPainter}) {
      DataStore ds;
      tns__str_dw answer;
      std::int32_t n = retrieve_into(proxy_, *server_, syslog_syntax(statement), ds, compressed, {}, &answer);
      // The call's result is the number of rows while ii_return is the status 1, so the two differ
      // whenever the table does not hold exactly one row.
      EXPECT_EQ(n, total) << answer.is_return;
      EXPECT_EQ(answer.ii_return, 1);
      EXPECT_EQ(answer.istr_config.notcompress, !compressed);
      EXPECT_EQ(ds.RowCount(), total);
      EXPECT_EQ(ds.ColumnCount(), 7u);
    }
  }
  // Values arrive with the column types: numbers, texts, datetimes, nulls.
  ASSERT_EQ(exec("insert into sys_log(userid, computername, operdate) values (42, 'null-pc', '2026-02-03 04:05:06')"),
            1);
  {
    DataStore one;
    ASSERT_EQ(retrieve_into(proxy_, *server_,
                            syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = 'null-pc'"), one),
              1);
    // The row was written without opercontent, which must arrive as a null and not as an empty
    // text. The datetime is compared as a value, so its text form in the database does not matter.
    EXPECT_EQ(one.GetItem(1, "userid"), Value(42));
    EXPECT_EQ(one.GetItem(1, "computername"), Value("null-pc"));
    EXPECT_TRUE(one.GetItem(1, "opercontent").is_null());
    EXPECT_EQ(one.GetItem(1, "operdate"), Value(platform::DateTime{{2026, 2, 3}, {4, 5, 6, 0}}));
    EXPECT_EQ(one.GetItem(1, "id").kind(), datawindow::ValueKind::Long);
  }
  // Typed arguments bound by name.
  std::string with_args = syslog_syntax(std::string(kSyslogSelect) + " WHERE FUNCTIONNAME = :fn AND USERID >= :uid",
                                        {{"fn", "string"}, {"uid", "number"}});
  DataStore ds;
  tns__str_dw answer;
  // The statement finds its arguments by name, and the names get their values by the order of the
  // declared list: the first record goes to fn, the second to uid.
  std::int32_t n =
      retrieve_into(proxy_, *server_, with_args, ds, true, {arg_string("w_flow_work_new"), arg_num(1)}, &answer);
  EXPECT_EQ(n, count("functionname='w_flow_work_new' and userid >= 1")) << answer.is_return;
  // Guards the comparison above, which would also hold if the retrieve and the count both found
  // nothing.
  EXPECT_GE(n, 1);
  for (long row = 1; row <= ds.RowCount(); ++row) EXPECT_EQ(ds.GetItemString(row, "functionname"), "w_flow_work_new");
  // Arguments by position for "?" placeholders.
  DataStore by_position;
  std::string positional = syslog_syntax(std::string(kSyslogSelect) + " WHERE FUNCTIONNAME = ? AND USERID >= ?",
                                         {{"fn", "string"}, {"uid", "number"}});
  // The statement has placeholders without names, so the declared order alone assigns the values.
  // It must find the same number of rows as the named form, here in plain mode.
  EXPECT_EQ(
      retrieve_into(proxy_, *server_, positional, by_position, false, {arg_string("w_flow_work_new"), arg_num(1)}), n);
  // A character and a time travel as numbers in adb_num, as the client's
  // argument records carry them: the code of 'n', and 04:05:06 in seconds.
  tns__str_retrieve c = arg_num('n'), t = arg_num(4 * 3600 + 5 * 60 + 6);
  c.as_type = "char";
  t.as_type = "time";
  DataStore typed;
  // Matches the 'null-pc' row by its first letter and its time of day. In SQLite the datetime is a
  // text such as '2026-02-03 04:05:06', where 8 characters from position 12 are the time.
  std::string char_time =
      syslog_syntax(std::string(kSyslogSelect) + " WHERE substr(COMPUTERNAME, 1, 1) = :c AND " +
                        (on_postgres() ? "to_char(OPERDATE, 'HH24:MI:SS')" : "substr(OPERDATE, 12, 8)") + " = :t",
                    {{"c", "string"}, {"t", "time"}});
  EXPECT_EQ(retrieve_into(proxy_, *server_, char_time, typed, true, {c, t}, &answer), 1) << answer.is_return;
  EXPECT_EQ(typed.GetItemString(1, "computername"), "null-pc");
  // A missing argument fails clearly.
  DataStore ds2;
  // The statement declares two arguments and the request brings one. The error must name the
  // argument without a value.
  EXPECT_EQ(retrieve_into(proxy_, *server_, with_args, ds2, true, {arg_string("x")}, &answer), -1);
  EXPECT_EQ(answer.ii_return, -1);
  EXPECT_NE(answer.is_return.find("uid"), std::string::npos) << answer.is_return;
}

TEST_P(ServerTest, RetrieveFailures) {
  // The cases fail at successive steps: no syntax, a syntax that cannot be parsed, a statement
  // with fewer columns than the object's seven, an unknown table, a second statement and a
  // statement that is no SELECT.
  struct Case {
    std::string syntax;
    std::string message_part;
  } cases[] = {
      {"", "empty"},
      {"datawindow(", "cannot be read"},
      {syslog_syntax("SELECT ID FROM SYS_LOG"), "columns"},
      {syslog_syntax("SELECT * FROM NO_SUCH_TABLE"), db_text("no such table")},
      {syslog_syntax(std::string(kSyslogSelect) + "; DELETE FROM SYS_LOG"), "exactly one statement"},
      {syslog_syntax("DELETE FROM SYS_LOG"), "SELECT"},
  };
  long before = count("");
  for (const auto& c : cases) {
    DataStore ds;
    tns__str_dw answer;
    EXPECT_EQ(retrieve_into(proxy_, *server_, c.syntax, ds, true, {}, &answer), -1) << c.syntax;
    EXPECT_NE(answer.is_return.find(c.message_part), std::string::npos) << answer.is_return;
  }
  // The two DELETE texts must not have run, so the number of rows is unchanged.
  EXPECT_EQ(count(""), before);
}

TEST_P(ServerTest, AnswerInSeveralPieces) {
  // About 12 MB of full state: two pieces.
  ASSERT_EQ(exec("insert into sys_log(computername, opercontent) "
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 25000) "
                 "select 'bulk-pc', " +
                 std::string(on_postgres() ? "repeat(chr(65 + i % 26), 400)" : "printf('%.400c', char(65 + i % 26))") +
                 " from n"),
            1);
  std::string syntax = syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = 'bulk-pc'");
  DataStore ds;
  tns__str_dw answer;
  EXPECT_EQ(retrieve_into(proxy_, *server_, syntax, ds, true, {}, &answer), 25000) << answer.is_return;
  // Asserts that the answer really was split, since the comparison of the joined pieces below
  // would say little about a single one.
  EXPECT_GE(answer.ib_returns.size(), 2u);
  EXPECT_EQ(answer.ii_returns[0], static_cast<std::int32_t>(kAnswerPiece));
  EXPECT_EQ(ds.RowCount(), 25000);
  // Each row repeats one letter chosen by its number. For the last row 25000 % 26 is 14, and 65 +
  // 14 is the letter O.
  EXPECT_EQ(ds.GetItemString(25000, "opercontent"), std::string(400, static_cast<char>(65 + 25000 % 26)));
  // The pieces, compressed while the rows were read, join to the plain answer.
  DataStore plain;
  tns__str_dw plain_answer;
  EXPECT_EQ(retrieve_into(proxy_, *server_, syntax, plain, false, {}, &plain_answer), 25000);
  // Compares the joined bytes and not just the rows, so a lost, repeated or reordered piece shows
  // up.
  EXPECT_EQ(unpack_payload(answer), plain_answer.ib_return);
  EXPECT_EQ(exec("delete from sys_log where computername = 'bulk-pc'"), 1);
}

TEST_P(ServerTest, SaveInsertsUpdatesAndDeletes) {
  for (bool compressed : {true, false}) {
    // Each mode writes under its own computer name, so the rows of the first pass do not count in
    // the second.
    std::string pc = compressed ? "save-c" : "save-p";
    std::string syntax = syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = :pc", {{"pc", "string"}});
    DataStore ds;
    ASSERT_EQ(ds.Create(syntax), 1);
    for (int i = 0; i < 3; ++i) {
      long row = ds.InsertRow(0);
      ds.SetItem(row, "userid", Value(i + 1));
      ds.SetItem(row, "computername", Value(pc));
      ds.SetItem(row, "operaction", Value("新增"));
    }
    tns__str_dw answer;
    ASSERT_EQ(save(proxy_, *server_, ds, compressed, &answer), 1) << answer.is_return << answer.is_sqlca_err;
    EXPECT_EQ(count("computername='" + pc + "'"), 3);
    // The rows were saved without operdate. The column must be left out of the INSERT for the
    // database's default to apply; a written NULL would not give a timestamp.
    EXPECT_EQ(count("computername='" + pc + "' and operdate is not null"), 3) << "the default timestamp";
    // Retrieve, change one, delete one, add one.
    DataStore back;
    // A new DataStore is filled from the database, so the following save compares with original
    // values that really came from there.
    ASSERT_EQ(retrieve_into(proxy_, *server_, syntax, back, compressed, {arg_string(pc)}), 3);
    back.SetItem(1, "operaction", Value("修改"));
    // Deletes one row while another is added, so the total stays at 3 and the count alone proves
    // little. The next checks look for the changed row and for the new one.
    back.DeleteRow(2);
    long row = back.InsertRow(0);
    back.SetItem(row, "computername", Value(pc));
    ASSERT_EQ(save(proxy_, *server_, back, compressed, &answer), 1) << answer.is_return << answer.is_sqlca_err;
    EXPECT_EQ(count("computername='" + pc + "'"), 3);
    EXPECT_EQ(count("computername='" + pc + "' and operaction='修改'"), 1);
    // The new row never set operaction, so it is the one row where the column is null.
    EXPECT_EQ(count("computername='" + pc + "' and operaction is null"), 1);
    // Nothing changed: 1 and nothing written.
    ASSERT_EQ(save(proxy_, *server_, back, compressed, &answer), 1);
  }
}

// A save's answer carries, per inserted row, what the database filled in:
// the identity key and the columns the row left unset (here OPERDATE's
// default); a row that set them all gets its key alone. A failed save
// carries nothing.
TEST_P(ServerTest, SaveAnswersWhatTheDatabaseFilledIn) {
  const std::string pc = "saved-values";
  const std::string syntax =
      syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = '" + pc + "' ORDER BY ID");
  const platform::DateTime when{{2025, 6, 1}, {8, 9, 10, 0}};
  DataStore ds;
  ASSERT_EQ(ds.Create(syntax), 1);
  for (int i = 0; i < 3; ++i) {
    const long row = ds.InsertRow(0);
    ds.SetItem(row, "userid", Value(i + 1));
    ds.SetItem(row, "computername", Value(pc));
    ds.SetItem(row, "functionname", Value("w_test"));
    ds.SetItem(row, "operaction", Value("new"));
    ds.SetItem(row, "opercontent", Value("row " + std::to_string(i + 1)));
    // Row 2 alone brings its own operdate. Its answer should therefore hold the key and nothing
    // else, while rows 1 and 3 get two values each.
    if (i == 1) ds.SetItem(row, "operdate", Value(when));
  }
  tns__str_dw answer;
  ASSERT_EQ(save(proxy_, *server_, ds, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  ASSERT_EQ(answer.ib_saveds.size(), 1u);
  std::vector<datawindow::SavedRow> saved;
  // Decoding needs the object of the saved DataStore, since the saved values refer to its columns
  // by index.
  ASSERT_TRUE(datawindow::decode_saved(answer.ib_saveds[0], *ds.object(), &saved).ok());
  DataStore back;
  // The statement orders by id, so rows come back in the order they were inserted and can be
  // compared with the saved rows by number.
  ASSERT_EQ(retrieve_into(proxy_, *server_, syntax, back), 3);
  ASSERT_EQ(saved.size(), 3u);
  for (long r = 1; r <= 3; ++r) {
    const datawindow::SavedRow& s = saved[static_cast<std::size_t>(r - 1)];
    EXPECT_EQ(s.buffer, datawindow::Buffer::Primary);
    EXPECT_EQ(s.row, r);
    // Asserted and not just expected, because the checks below read cells 0 and 1 by index.
    ASSERT_EQ(s.cells.size(), r == 2 ? 1u : 2u) << r;
    EXPECT_EQ(s.cells[0].column, 0u);  // id
    // The key in the answer is compared with the key read back, so a plausible number that belongs
    // to another row fails.
    EXPECT_EQ(s.cells[0].value, back.GetItem(r, "id")) << r;
    EXPECT_FALSE(s.cells[0].value.is_null());
    if (r != 2) {
      EXPECT_EQ(s.cells[1].column, 6u);  // operdate
      EXPECT_EQ(s.cells[1].value, back.GetItem(r, "operdate")) << r;
      EXPECT_EQ(s.cells[1].value.kind(), datawindow::ValueKind::DateTime);
    }
  }
  // The datetime that the client set was stored as it was and not replaced by the column's
  // default.
  EXPECT_EQ(back.GetItem(2, "operdate"), Value(when));
  // An update and a delete fill nothing in: no saved values at all.
  back.SetItem(1, "operaction", Value("changed"));
  back.DeleteRow(3);
  ASSERT_EQ(save(proxy_, *server_, back, false, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  EXPECT_TRUE(answer.ib_saveds.empty());
  // A failing save carries nothing, though its first insert ran: the second
  // breaks OPERDATE's NOT NULL.
  for (int i = 0; i < 2; ++i) {
    const long row = back.InsertRow(0);
    back.SetItem(row, "computername", Value(pc));
    // Sets operdate to a null on purpose. A column that was never set would get its default, and
    // the insert would go through.
    if (i == 1) back.SetItem(row, "operdate", Value());
  }
  EXPECT_EQ(save(proxy_, *server_, back, true, &answer), -1);
  EXPECT_TRUE(answer.ib_saveds.empty());
  // Three rows were saved and one was deleted, which leaves two. A third would be the first insert
  // of the failed save.
  EXPECT_EQ(count("computername='" + pc + "'"), 2);
}

TEST_P(ServerTest, SaveOfARowChangedSinceRetrievalFailsAndRollsBack) {
  const std::string pc = "stale-pc";
  ASSERT_EQ(
      exec("insert into sys_log(computername, userid) values ('" + pc + "', 1), ('" + pc + "', 2), ('" + pc + "', 3)"),
      1);
  // Ordering by userid makes row 3 of the DataStore the row with userid 3, which is deleted below.
  std::string syntax = syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = '" + pc + "' ORDER BY USERID");
  DataStore ds;
  ASSERT_EQ(retrieve_into(proxy_, *server_, syntax, ds), 3);
  // Three updates; the third row is deleted by someone else meanwhile.
  for (long row = 1; row <= 3; ++row) ds.SetItem(row, "operaction", Value("changed"));
  // The delete goes past the DataStore, which still holds the row with its pending change. Its
  // update then finds no row to change.
  ASSERT_EQ(exec("delete from sys_log where computername = '" + pc + "' and userid = 3"), 1);
  tns__str_dw answer;
  EXPECT_EQ(save(proxy_, *server_, ds, true, &answer), -1);
  // The message names the row number in the DataStore, which is what the client can show its user,
  // while the cause goes to is_sqlca_err.
  EXPECT_NE(answer.is_return.find("row 3"), std::string::npos) << answer.is_return;
  EXPECT_NE(answer.is_sqlca_err.find("changed or deleted"), std::string::npos) << answer.is_sqlca_err;
  // The first two updates matched their rows and were made before the third failed, so finding
  // none of them proves the rollback.
  EXPECT_EQ(count("computername='" + pc + "' and operaction = 'changed'"), 0) << "the first two were not undone";
  EXPECT_EQ(count("computername='" + pc + "'"), 2);
}

TEST_P(ServerTest, SaveWhoseThirdRowFailsLeavesTheTableAsItWas) {
  const std::string pc = "atomic-pc";
  // The identity column is declared differently per database. The NOT NULL on name is what the
  // third row will break.
  ASSERT_EQ(exec(std::string("create table strict_log (id integer ") +
                 (on_postgres() ? "generated by default as identity primary key" : "primary key autoincrement") +
                 ", name text not null, n integer)"),
            1);
  using datawindow::ColumnKind;
  auto o = datawindow::generate_object(
      {{"id", {ColumnKind::Long, 0}}, {"name", {ColumnKind::Char, 20}}, {"n", {ColumnKind::Long, 0}}},
      "style(type=grid)", "SELECT id, name, n FROM strict_log");
  o.table.update_table = "strict_log";
  o.table.columns[0].key = o.table.columns[0].identity = true;
  o.table.columns[1].update = o.table.columns[2].update = true;
  // The id is not sent, so the database numbers the rows and the missing name is the one reason
  // for a row to fail.
  o.table.columns[0].update = false;
  DataStore ds;
  ds.Create(o);
  for (int i = 0; i < 4; ++i) {
    long row = ds.InsertRow(0);
    ds.SetItem(row, "n", Value(i));
    if (i != 2) ds.SetItem(row, "name", Value("r" + std::to_string(i)));  // row 3 breaks NOT NULL
  }
  // The same DataStore is saved in both modes. This works because save() clears the change flags
  // after a success alone, and both attempts fail.
  for (bool compressed : {true, false}) {
    tns__str_dw answer;
    EXPECT_EQ(save(proxy_, *server_, ds, compressed, &answer), -1);
    EXPECT_NE(answer.is_return.find("insert of row 3"), std::string::npos) << answer.is_return;
    EXPECT_NE(answer.is_sqlca_err.find(db_text("NOT NULL constraint failed")), std::string::npos)
        << answer.is_sqlca_err;
    // The database's own error code has to reach the client as well, not just the message text.
    EXPECT_NE(answer.ii_sqlca_code, 0);
    tns__str_dw c = make_request(*server_, true);
    c.is_sql = "strict_log";
    // The column list also takes an expression, so the count comes back as the text of the single
    // value.
    c.is_returns = {"count(*)"};
    c.il_syntaxlen = 1;
    ASSERT_EQ(proxy_.of_select(c), 1);
    // No row at all, so the two inserts that came before the failing one were undone in either
    // mode.
    EXPECT_EQ(c.is_returns[0], "0");
  }
  (void)pc;
}

// A save of more rows than a database takes at once: every inserted row gets
// back the key it got, rows of two shapes take turns, and a failing insert or
// an update of a row deleted meanwhile fails the save at that row, nothing
// saved, after which the next save goes through.
TEST_P(ServerTest, LargeSavesKeepEachRowsKeyAndFailAtTheRightRow) {
  ASSERT_EQ(exec(std::string("create table bulk_log (id integer ") +
                 (on_postgres() ? "generated by default as identity primary key" : "primary key autoincrement") +
                 ", name text not null, n integer)"),
            1);
  using datawindow::ColumnKind;
  auto o = datawindow::generate_object(
      {{"id", {ColumnKind::Long, 0}}, {"name", {ColumnKind::Char, 20}}, {"n", {ColumnKind::Long, 0}}},
      "style(type=grid)", "SELECT id, name, n FROM bulk_log ORDER BY name");
  o.table.update_table = "bulk_log";
  o.table.columns[0].key = o.table.columns[0].identity = true;
  o.table.columns[1].update = o.table.columns[2].update = true;
  o.table.columns[0].update = false;
  // Half of the rows set n and half leave it out, so the save has 350 rows of each shape in turn.
  constexpr int kRows = 700;
  // The padding makes the order of the texts the order of the numbers: "r0009" comes before
  // "r0010", whereas "r9" would come after "r10". The retrieve by name depends on it.
  auto name_of = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "r%04d", i);
    return std::string(b);
  };
  // Adds kRows rows, where the row at index null_name_at gets no name. Passing -1 matches no
  // index, so then every row is valid.
  auto add_rows = [&](DataStore& ds, int null_name_at) {
    for (int i = 0; i < kRows; ++i) {
      const long row = ds.InsertRow(0);
      if (i != null_name_at) ds.SetItem(row, "name", Value(name_of(i)));
      // Every other row leaves n to the database (the failing one sets it, so
      // that it counts as a change).
      if (i % 2 == 0 || i == null_name_at) ds.SetItem(row, "n", Value(i));
    }
  };
  DataStore ds;
  ds.Create(o);
  add_rows(ds, -1);
  tns__str_dw answer;
  // Everything goes in one call, so the server itself has to split the rows into groups its
  // database accepts.
  ASSERT_EQ(save(proxy_, *server_, ds, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  ASSERT_EQ(answer.ib_saveds.size(), 1u);
  std::vector<datawindow::SavedRow> saved;
  ASSERT_TRUE(datawindow::decode_saved(answer.ib_saveds[0], *ds.object(), &saved).ok());
  DataStore back;
  // The syntax taken from the DataStore still holds the ORDER BY name, on which the comparison row
  // by row rests.
  ASSERT_EQ(retrieve_into(proxy_, *server_, ds.Describe("datawindow.syntax"), back), kRows);
  ASSERT_EQ(saved.size(), static_cast<std::size_t>(kRows));
  for (long r = 1; r <= kRows; ++r) {
    const datawindow::SavedRow& s = saved[static_cast<std::size_t>(r - 1)];
    // The saved rows must be in the order of the DataStore, even though the two row shapes need
    // different INSERT statements and may be written in separate groups.
    ASSERT_EQ(s.row, r);
    ASSERT_FALSE(s.cells.empty()) << r;
    EXPECT_EQ(s.cells[0].column, 0u) << r;
    // Rows come back ordered by name, which is the order they were added in.
    EXPECT_EQ(back.GetItem(r, "name"), Value(name_of(static_cast<int>(r - 1)))) << r;
    // The row found by its name must have the id that the answer gave for it. Keys handed to the
    // wrong rows of a group would differ here.
    EXPECT_EQ(s.cells[0].value, back.GetItem(r, "id")) << r;
  }

  // Row 400 breaks NOT NULL: nothing of the second save stays.
  DataStore more;
  more.Create(o);
  // Index 399 is row 400, because DataStore rows count from 1. The index is odd, so n is set there
  // by the second condition and not by the alternation.
  add_rows(more, 399);
  for (bool compressed : {true, false}) {
    EXPECT_EQ(save(proxy_, *server_, more, compressed, &answer), -1);
    EXPECT_NE(answer.is_return.find("(insert of row 400)"), std::string::npos) << answer.is_return;
    EXPECT_TRUE(answer.ib_saveds.empty());
    // The 700 rows of the first save are still the whole table, so none of the 399 valid inserts
    // before the failing row stayed.
    EXPECT_EQ(count("bulk_log", "1=1"), kRows);
  }

  // Every row changed, but row 351 was deleted meanwhile: nothing changes.
  for (long r = 1; r <= kRows; ++r) back.SetItem(r, "n", Value(static_cast<int>(r) + 10000));
  // Index 350 is the name "r0350", which stands in row 351 of the DataStore.
  ASSERT_EQ(exec("delete from bulk_log where name = '" + name_of(350) + "'"), 1);
  EXPECT_EQ(save(proxy_, *server_, back, true, &answer), -1);
  EXPECT_NE(answer.is_return.find("(update of row 351)"), std::string::npos) << answer.is_return;
  EXPECT_EQ(count("bulk_log", "n >= 10000"), 0);

  // The connection serves the next save, once the row is back.
  ASSERT_EQ(exec("insert into bulk_log (id, name, n) values (" + back.GetItem(351, "id").to_text() + ", '" +
                 name_of(350) + "', 350)"),
            1);
  // The failed save left the changes in `back`, so the same 700 updates are sent once more and now
  // go through.
  EXPECT_EQ(save(proxy_, *server_, back, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  EXPECT_EQ(count("bulk_log", "n >= 10000"), kRows);
}

// Date and time texts of the database with a zone are range-checked like
// those without: out of range they read as null, never as hour 25.
TEST_P(ServerTest, ZonedDateTimeTextsOutOfRangeReadAsNull) {
  // The two columns are plain text, so the database accepts these values unchecked, and the
  // conversion in the server is what gets tested.
  ASSERT_EQ(exec("create table zoned_texts (id integer primary key, dt text, t text)"), 1);
  ASSERT_EQ(exec("insert into zoned_texts values (1, '2024-12-31T25:00:00Z', '99:99:99Z'), "
                 "(2, '2024-12-31T10:00:00+15:00', '12:61Z'), (3, '2024-12-31T23:59:59Z', '12:34:56+14:00'), "
                 "(4, '2024-12-31T10:00:00+99:99', '12:34:56+14:01')"),
            1);
  using datawindow::ColumnKind;
  // The object declares the text columns as datetime and time, which makes the server convert them
  // on retrieval.
  auto o = datawindow::generate_object(
      {{"id", {ColumnKind::Long, 0}}, {"dt", {ColumnKind::DateTime, 0}}, {"t", {ColumnKind::Time, 0}}},
      "style(type=grid)", "SELECT id, dt, t FROM zoned_texts ORDER BY id");
  DataStore ds;
  ASSERT_EQ(retrieve_into(proxy_, *server_, datawindow::write_syntax(o), ds), 4);
  // Row 3 holds the accepted limits: 23:59:59 and a zone of +14:00, whose time is kept as written
  // without being shifted. Row 4 goes one minute further with +14:01 and reads as null, as do hour
  // 25, minute 61 and the zones +15:00 and +99:99.
  const struct {
    long row;
    Value dt, t;
  } expected[] = {
      {1, Value(), Value()},
      {2, Value(), Value()},
      {3, Value(platform::DateTime{{2024, 12, 31}, {23, 59, 59}}), Value(platform::Time{12, 34, 56})},
      {4, Value(), Value()},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(ds.GetItem(e.row, "dt"), e.dt) << e.row;
    EXPECT_EQ(ds.GetItem(e.row, "t"), e.t) << e.row;
  }
}

// Non-finite reals: NaN, INF and -INF are read and saved as they are where
// the database keeps them (PostgreSQL, where NaN equals NaN); SQLite keeps no
// NaN, so a save that would write or compare one fails clearly instead of
// taking it for NULL. INF and -INF are kept by both.
TEST_P(ServerTest, NonFiniteRealsAreSavedOrRefusedNeverTakenForNull) {
  // The tables are filled differently per database. SQLite keeps 'NaN' as text even in a real
  // column, since it is no number to it, and 9e999 exceeds the range of a double and becomes
  // infinity.
  if (on_postgres()) {
    ASSERT_EQ(exec("create table nan_reals (id integer primary key, x double precision, s text)"), 1);
    ASSERT_EQ(exec("insert into nan_reals values (1, 'NaN', 'a'), (2, 'Infinity', 'a'), (3, '-Infinity', 'a')"), 1);
  } else {
    ASSERT_EQ(exec("create table nan_reals (id integer primary key, x real, s text)"), 1);
    ASSERT_EQ(exec("insert into nan_reals values (1, 'NaN', 'a'), (2, 9e999, 'a'), (3, -9e999, 'a')"), 1);
  }
  using datawindow::ColumnKind;
  auto syntax = [](const std::string& where) {
    auto o = datawindow::generate_object(
        {{"id", {ColumnKind::Long, 0}}, {"x", {ColumnKind::Number, 0}}, {"s", {ColumnKind::Char, 5}}},
        "style(type=grid)", "SELECT id, x, s FROM nan_reals " + where + " ORDER BY id");
    o.table.update_table = "nan_reals";
    // With this setting the WHERE clause of an update also compares the original values of
    // updatable columns. Changing s alone therefore makes the database compare x, which is how the
    // non-finite values get into the WHERE clause.
    o.table.update_where = datawindow::UpdateWhere::KeyAndUpdatable;
    o.table.columns[0].key = true;
    o.table.columns[1].update = o.table.columns[2].update = true;
    return datawindow::write_syntax(o);
  };
  DataStore all;
  ASSERT_EQ(retrieve_into(proxy_, *server_, syntax(""), all), 3);
  // NaN is not equal to itself in C++, so it is checked with isnan, while the infinities can be
  // compared directly.
  EXPECT_TRUE(std::isnan(all.GetItem(1, "x").as_number()));
  EXPECT_EQ(all.GetItem(2, "x"), Value(HUGE_VAL));
  EXPECT_EQ(all.GetItem(3, "x"), Value(-HUGE_VAL));

  // INF and -INF in the WHERE clause match their rows.
  DataStore infinite;
  ASSERT_EQ(retrieve_into(proxy_, *server_, syntax("WHERE id > 1"), infinite), 2);
  // The condition leaves out the NaN row, so rows 1 and 2 of this DataStore are the ids 2 and 3.
  for (long r = 1; r <= 2; ++r) infinite.SetItem(r, "s", Value("b"));
  tns__str_dw answer;
  EXPECT_EQ(save(proxy_, *server_, infinite, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  // Both updates found their rows, so infinity was compared as a number and not lost on the way
  // into the statement.
  EXPECT_EQ(count("nan_reals", "s = 'b'"), 2);

  // NaN in the WHERE clause.
  DataStore nan;
  ASSERT_EQ(retrieve_into(proxy_, *server_, syntax("WHERE id = 1"), nan), 1);
  nan.SetItem(1, "s", Value("c"));
  // The save is made once, and then each database has its own expected result: PostgreSQL finds
  // the row, because there NaN equals NaN, and SQLite has to refuse.
  const std::int32_t saved = save(proxy_, *server_, nan, true, &answer);
  if (on_postgres()) {
    EXPECT_EQ(saved, 1) << answer.is_return << answer.is_sqlca_err;
    EXPECT_EQ(count("nan_reals", "id = 1 and s = 'c'"), 1);
  } else {
    EXPECT_EQ(saved, -1);
    // Both message fields are searched together, so the test does not depend on which of them
    // carries the text.
    EXPECT_NE((answer.is_return + answer.is_sqlca_err).find("cannot store or compare NaN"), std::string::npos)
        << answer.is_return << " / " << answer.is_sqlca_err;
    EXPECT_EQ(count("nan_reals", "id = 1 and s = 'a'"), 1);
  }

  // NaN as a new value.
  DataStore add;
  ASSERT_EQ(add.Create(syntax("")), 1);
  const long row = add.InsertRow(0);
  add.SetItem(row, "id", Value(4));
  add.SetItem(row, "x", Value(std::nan("")));
  add.SetItem(row, "s", Value("d"));
  const std::int32_t inserted = save(proxy_, *server_, add, true, &answer);
  if (on_postgres()) {
    EXPECT_EQ(inserted, 1) << answer.is_return << answer.is_sqlca_err;
    // PostgreSQL compares NaN as equal to NaN, so this condition finds the row if the value was
    // stored unchanged.
    EXPECT_EQ(count("nan_reals", "id = 4 and x = 'NaN'"), 1);
  } else {
    EXPECT_EQ(inserted, -1);
    EXPECT_NE((answer.is_return + answer.is_sqlca_err).find("cannot store or compare NaN"), std::string::npos)
        << answer.is_return << " / " << answer.is_sqlca_err;
    EXPECT_EQ(count("nan_reals", "id = 4"), 0) << "no NULL stands in for the NaN";
  }
}

TEST_P(ServerTest, SaveOfSeveralDataWindowsIsOneTransaction) {
  for (bool compressed : {true, false}) {
    DataStore logs, users;
    ASSERT_EQ(logs.Create(syslog_syntax()), 1);
    ASSERT_EQ(users.Create(user_syntax()), 1);
    long row = logs.InsertRow(0);
    logs.SetItem(row, "computername", Value("ndw-pc"));
    row = users.InsertRow(0);
    // The log row comes first and is valid; the user row comes second and repeats a key. The
    // failure must therefore undo work that was already done for another DataWindow.
    users.SetItem(row, "id", Value(1));  // the key of an existing user: fails
    users.SetItem(row, "code", Value("dup"));
    users.SetItem(row, "name", Value("dup"));
    // Builds a new request from the current changes of both DataStores at each call. Nothing
    // resets the change flags, so the log row is still pending after the failed attempt and is
    // sent again.
    auto send = [&](std::int32_t expect) {
      tns__str_dw r = make_request(*server_, compressed);
      platform::blob c1, c2;
      logs.GetChanges(c1);
      users.GetChanges(c2);
      std::string s1 = logs.Describe("datawindow.syntax"), s2 = users.Describe("datawindow.syntax");
      if (compressed) {
        n_zlib z;
        for (const std::string* s : {&s1, &s2}) {
          std::optional<platform::blob> out;
          z.of_compress(*s, out);
          r.ib_syntaxs.push_back(*out);
          r.il_syntaxlens.push_back(static_cast<std::int32_t>(platform::len(*s)));
        }
        // Pack_payload always writes to the first pair of piece lists. Each set of changes is
        // therefore packed into a copy of the request and then moved to its own slot.
        tns__str_dw p1 = r, p2 = r;
        pack_payload(p1, c1);
        pack_payload(p2, c2);
        r.ib_returns = p1.ib_returns;
        r.ii_returns = p1.ii_returns;
        // In compressed mode the second DataWindow has its pieces in the lists with suffix 1, so
        // one DataWindow may have several pieces without mixing with the next.
        r.ib_returns1 = p2.ib_returns;
        r.ii_returns1 = p2.ii_returns;
      } else {
        r.is_syntaxs = {s1, s2};
        // In plain mode the same list means something else: one whole blob per DataWindow, in the
        // order of is_syntaxs, and no declared sizes.
        r.ib_returns = {c1, c2};
      }
      proxy_.of_updatendw(r);
      EXPECT_EQ(r.ii_return, expect) << r.is_return << r.is_sqlca_err;
      return r;
    };
    tns__str_dw r = send(-1);
    EXPECT_NE(r.is_return.find("DataWindow 2"), std::string::npos) << r.is_return;
    EXPECT_EQ(count("computername='ndw-pc'"), 0) << "slot 1 was not rolled back";
    // A free id repairs the failing row. The two modes take different ids because the user row of
    // the first pass stays in the table.
    users.SetItem(1, "id", Value(compressed ? 100 : 101));
    send(1);
    EXPECT_EQ(count("computername='ndw-pc'"), 1);
    // Removes the log row, so that the second mode starts at zero again and its rollback check
    // means something.
    EXPECT_EQ(exec("delete from sys_log where computername='ndw-pc'"), 1);
  }
  // Six DataWindows are more than the operation takes. The payloads are empty, so the refusal has
  // to come from their number or their content and not from a failed row.
  tns__str_dw six = make_request(*server_, false);
  six.is_syntaxs.assign(6, syslog_syntax());
  six.ib_returns.assign(6, platform::blob{});
  proxy_.of_updatendw(six);
  EXPECT_EQ(six.ii_return, -1);
}

// What only PostgreSQL has: the database's own logins and types.
class PostgresServerTest : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Backends, PostgresServerTest, postgres_only(), backend_case_name);

// The database checks every login, pooled connections or not; the server
// reaches only the PostgreSQL servers of its settings and keeps no password.
TEST_P(PostgresServerTest, TheDatabaseChecksTheLogin) {
  // The working configuration is the starting point of each case, which then replaces the server,
  // the database and the login data.
  const tns__str_config good = server_->config();
  // Counts the log rows under the given configuration and returns the result. It also checks at
  // each call, good or bad, that neither the message nor the returned configuration holds the
  // password.
  auto select = [&](const tns__str_config& c, std::string* message = nullptr) {
    tns__str_dw r = make_request(*server_, true);
    r.istr_config = c;
    r.is_sql = "sys_log";
    r.is_returns = {"count(*)"};
    r.il_syntaxlen = 1;
    std::int32_t result = proxy_.of_select(r).value();
    if (message) *message = r.is_return;
    EXPECT_EQ(r.is_return.find(good.logpass), std::string::npos) << "the answer holds the password";
    EXPECT_TRUE(r.istr_config.logpass.empty());
    return result;
  };
  struct Case {
    const char* what;
    std::string server, database, logid, logpass, message_part;
  };
  // The first five cases name a server that may be reached and fail on the login or the database.
  // The last three must be turned away because of the server's name or port.
  const std::vector<Case> cases = {
      {"wrong password", good.server, good.database, good.logid, good.logpass + "x", "password authentication failed"},
      {"unknown login", good.server, good.database, "nobody_here", good.logpass, "password authentication failed"},
      {"no password", good.server, good.database, good.logid, "", "password"},
      {"missing database", good.server, "no_such_db", good.logid, good.logpass, "does not exist"},
      {"no database", good.server, "", good.logid, good.logpass, "name no database"},
      {"server not allowed", "10.1.2.3:5432", good.database, good.logid, good.logpass, "may reach"},
      {"other port", "127.0.0.1:1", good.database, good.logid, good.logpass, "may reach"},
      {"server that does not read", "host name", good.database, good.logid, good.logpass, "does not read"},
  };
  // Each case after a good request, so that pooled connections exist.
  for (const auto& c : cases) {
    // A good request first may leave an open connection behind. The bad login that follows must
    // not be served from it.
    ASSERT_EQ(select(good), 1) << c.what;
    tns__str_config bad = good;
    bad.server = c.server;
    bad.database = c.database;
    bad.logid = c.logid;
    bad.logpass = c.logpass;
    std::string message;
    EXPECT_EQ(select(bad, &message), -1) << c.what;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << c.what << ": " << message;
  }
  // An empty server is the first of the settings' servers; the type name in
  // any case and with blanks.
  tns__str_config first = good;
  first.server = "";
  first.dbtype = " postgres ";
  EXPECT_EQ(select(first), 1);
  // The password reaches no file of the server's.
  for (const auto& e : std::filesystem::recursive_directory_iterator(server_->data_dir())) {
    // The comparison with position 0 tests for the beginning of the name. The System files belong
    // to the client's settings and are left out of the search.
    if (!e.is_regular_file() || e.path().filename().string().rfind("System.", 0) == 0) continue;  // the client's
    // Files are read as bytes and searched whole, so the password would also be found within a
    // binary file.
    platform::blob bytes = quilltest::read_file(e.path());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(good.logpass), std::string::npos) << e.path();
  }
}

// Result sets carry the columns' PostgreSQL types, and values round-trip.
TEST_P(PostgresServerTest, ResultSetsCarryTheColumnTypes) {
  ASSERT_EQ(exec("create table pg_types (i bigint, n numeric(10,2), d double precision, b boolean, dt date, "
                 "t time, ts timestamp, v varchar(12), x bytea)"),
            1);
  // The first value needs more than 32 bits, the text contains doubled quotes, and the bytea holds
  // a zero byte. The second row is null in each column.
  ASSERT_EQ(exec("insert into pg_types values (9000000000, 12.5, 0.25, true, '2026-01-02', '03:04:05', "
                 "'2026-01-02 03:04:05.25', 'text ''q''', '\\x0001ff'), "
                 "(null, null, null, null, null, null, null, null, null)"),
            1);
  for (bool compressed : {true, false}) {
    tns__str_dw r;
    // Putting nulls last fixes the order: row 1 has the values and row 2 the nulls.
    ASSERT_EQ(exec("select * from pg_types order by i nulls last", &r, compressed), 1) << r.is_return;
    DataStore ds;
    ASSERT_EQ(ds.SetFullState(unpack_payload(r)), 1);
    ASSERT_EQ(ds.RowCount(), 2);
    using datawindow::ColumnKind;
    // The number beside the kind is the scale for a decimal and the length for a character column.
    // The boolean arrives as a long.
    const std::vector<datawindow::ColumnType> want = {
        {ColumnKind::Long, 0},     {ColumnKind::Decimal, 2}, {ColumnKind::Number, 0},
        {ColumnKind::Long, 0},     {ColumnKind::Date, 0},    {ColumnKind::Time, 0},
        {ColumnKind::DateTime, 0}, {ColumnKind::Char, 12},   {ColumnKind::Blob, 0}};
    ASSERT_EQ(ds.ColumnCount(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(ds.object()->table.columns[i].type, want[i]) << ds.object()->table.columns[i].name;
    }
    EXPECT_EQ(ds.GetItem(1, "i"), Value(9000000000LL));
    // The value was written as 12.5 and comes back as 12.50, because the column's scale of two is
    // kept.
    EXPECT_EQ(ds.GetItem(1, "n"), Value(datawindow::Decimal{"12.50"}));
    EXPECT_EQ(ds.GetItem(1, "d"), Value(0.25));
    EXPECT_EQ(ds.GetItem(1, "b"), Value(1));
    EXPECT_EQ(ds.GetItem(1, "dt"), Value(platform::Date{2026, 1, 2}));
    EXPECT_EQ(ds.GetItem(1, "t"), Value(platform::Time{3, 4, 5, 0}));
    // The fraction is counted in microseconds, so .25 seconds is 250000.
    EXPECT_EQ(ds.GetItem(1, "ts"), Value(platform::DateTime{{2026, 1, 2}, {3, 4, 5, 250000}}));
    EXPECT_EQ(ds.GetItem(1, "v"), Value("text 'q'"));
    EXPECT_EQ(ds.GetItem(1, "x"), Value(platform::blob{0, 1, 255}));
    for (const char* c : {"i", "n", "d", "b", "dt", "t", "ts", "v", "x"}) EXPECT_TRUE(ds.GetItem(2, c).is_null()) << c;
  }
}

TEST_P(SqliteServerTest, LoginAndDatabaseChecks) {
  struct Case {
    std::string dbtype, database, logid, logpass, message_part;
  };
  std::string pw = server_->password();
  // The cases differ from the demo login in a single point each: password, account, database type
  // or database name. Names with a path are refused as such, before it matters whether the file
  // exists.
  std::vector<Case> cases = {
      {"SQLITE", "demo.db", "demo", pw + "x", "login failed"},
      {"SQLITE", "demo.db", "nobody", pw, "login failed"},
      {"SQLITE", "demo.db", "demo", "", "login failed"},
      {"SQLSERVER", "demo.db", "demo", pw, "not supported"},
      {"POSTGRESQL", "demo.db", "demo", pw, "PostgreSQL"},
      {"SQLITE", "../demo.db", "demo", pw, "not allowed"},
      {"SQLITE", "/etc/passwd", "demo", pw, "not allowed"},
      {"SQLITE", "sub/demo.db", "demo", pw, "not allowed"},
      {"SQLITE", "..", "demo", pw, "not allowed"},
      {"SQLITE", "", "demo", pw, "not allowed"},
      {"SQLITE", "missing.db", "demo", pw, "does not exist"},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server_, true);
    r.istr_config.dbtype = c.dbtype;
    r.istr_config.database = c.database;
    r.istr_config.logid = c.logid;
    r.istr_config.logpass = c.logpass;
    r.is_sql = "sys_log";
    r.is_returns = {"count(*)"};
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy_.of_select(r), -1) << c.dbtype << " " << c.database << " " << c.logid;
    EXPECT_NE(r.is_return.find(c.message_part), std::string::npos) << r.is_return;
    // The message may say that the login failed but must not repeat the password that was sent.
    EXPECT_EQ(r.is_return.find(pw), std::string::npos);
  }
  // SQLite creates a missing file by default when it opens a database, so the refused request
  // could have left an empty one behind.
  EXPECT_FALSE(std::filesystem::exists(server_->data_dir() / "missing.db"));
  tns__str_dw lower = make_request(*server_, true);
  // The database type is taken in any case, so the lower-case name works like the upper-case one
  // above.
  lower.istr_config.dbtype = "sqlite";
  lower.is_sql = "sys_log";
  lower.is_returns = {"count(*)"};
  lower.il_syntaxlen = 1;
  EXPECT_EQ(proxy_.of_select(lower), 1) << lower.is_return;
}

TEST_P(ServerTest, BadRequestsGetFaultsAndTheServerGoesOn) {
  tns__str_dw good = make_request(*server_, true);
  good.is_sql = "sys_log";
  good.is_returns = {"count(*)"};
  good.il_syntaxlen = 1;
  // A valid request from which most of the broken ones are derived, so that each has one defect.
  // It is also sent unchanged at the end to show that it is served.
  std::string envelope = wire::encode_request(wire::Operation::of_select, good);
  std::string wrong_ns = envelope;
  // Replaces each occurrence of the namespace, whose text is 18 characters long. The loop ends
  // because the replacement does not contain the searched text.
  for (std::size_t p; (p = wrong_ns.find("http://tempuri.org")) != std::string::npos;)
    wrong_ns.replace(p, 18, "http://example.org");
  std::string bad_b64 = wire::encode_request(wire::Operation::of_selectblob, good);
  auto at = bad_b64.find("<ib_return");
  ASSERT_NE(at, std::string::npos);
  // The search starts after the 10 characters of the opening tag's name, so it finds the closing
  // tag. Adding 10 to that position skips "ib_return>", and the whole element is replaced by one
  // with invalid base64.
  auto close = bad_b64.find("ib_return>", at + 10);
  auto open_end = bad_b64.find('>', at);
  bad_b64 = bad_b64.substr(0, at) + "<ib_return>@@not base64@@</ib_return>" + bad_b64.substr(close + 10);
  (void)open_end;
  struct Case {
    std::string name, body, action;
    int status;
  } cases[] = {
      {"malformed XML", "<soap:Envelope><unclosed>", "", 500},
      {"not XML at all", "hello", "", 500},
      {"empty body", "", "", 500},
      {"wrong namespace", wrong_ns, "", 500},
      {"bad base64", bad_b64, "", 500},
      {"unknown operation", std::string(envelope).replace(envelope.find("of_select"), 9, "of_nothing"), "", 500},
      {"SOAPAction of another operation", envelope, "\"http://tempuri.org/of_update\"", 500},
  };
  for (const auto& c : cases) {
    auto [status, body] = post_raw(c.body, c.action);
    EXPECT_EQ(status, c.status) << c.name;
    // The fault code must blame the request and not the server. Each bad request is followed by a
    // good one, to see that the server still answers.
    EXPECT_NE(body.find("soap:Client"), std::string::npos) << c.name << ": " << body;
    expect_serving();
  }
  // With the matching action the same envelope is accepted, so the mismatch alone caused the last
  // fault above. The action is accepted with quotes here and without them below.
  auto [status, body] = post_raw(envelope, "\"http://tempuri.org/of_select\"");
  EXPECT_EQ(status, 200) << body;
  // The client's service URL carries "?WSDL"; requests posted there are served too.
  auto [wsdl_status, wsdl_body] = post_raw(envelope, "http://tempuri.org/of_select", "?WSDL");
  EXPECT_EQ(wsdl_status, 200) << wsdl_body;
  EXPECT_NE(wsdl_body.find("of_selectResponse"), std::string::npos);
  // A declared piece size that lies, and more sizes than pieces: clean -1.
  for (auto sizes : {std::vector<std::int32_t>{5}, std::vector<std::int32_t>{3, 1}, std::vector<std::int32_t>{-1},
                     std::vector<std::int32_t>{1 << 30}}) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "sys_log";
    r.is_syntax = "opercontent";
    r.is_filter = "id = 1";
    pack_payload(r, {1, 2, 3, 4});
    // The sizes are replaced after packing, so the compressed bytes themselves are valid and the
    // declaration is the one thing wrong.
    r.ii_returns = sizes;
    EXPECT_EQ(proxy_.of_updateblob(r), -1);
    EXPECT_NE(r.is_return.find("piece"), std::string::npos) << r.is_return;
  }
  // A compressed syntax whose declared length lies.
  tns__str_dw r = make_request(*server_, true);
  pack_syntax(r, syslog_syntax());
  // One less than the true length is enough. The text can still be unpacked, so the server must
  // compare the lengths.
  r.il_syntaxlen -= 1;
  EXPECT_EQ(proxy_.of_retrieve(r), -1);
  EXPECT_NE(r.is_return.find("declared length"), std::string::npos) << r.is_return;
  expect_serving();
}

TEST(ServerLimits, OversizedBodyIsRefusedAndTheServerGoesOn) {
  // The body limit is set far below the 200000 bytes sent, which grow to about 266,668 characters
  // as base64.
  ServerProcess server({"--max-body", "65536"});
  platform::ScopedMessageBoxRecorder recorder;
  n_quillserversoap proxy = make_proxy(server);
  tns__str_dw r = make_request(server, false);
  r.is_sql = "sys_log";
  r.is_syntax = "opercontent";
  r.is_filter = "id = 1";
  r.ib_return = platform::blob(200000, 'x');
  // The body is refused before it is read as a SOAP request, so there is no answer record with -1.
  // The proxy throws instead, and a normal return counts as a failure.
  try {
    proxy.of_updateblob(r);
    ADD_FAILURE() << "an oversized body was taken";
  } catch (const platform::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 65536 bytes"), std::string::npos) << e.what();
  }
  // The same proxy is used again, so neither the client's object nor the server is left unusable
  // by the refused request.
  EXPECT_GE(proxy.of_getserverdate().date.year, 2000);
  EXPECT_EQ(server.stop(), 0) << "no clean stop on SIGTERM";
}

// An account made with --hash-password logs in; the demo account is not made
// when the configuration names accounts.
TEST(ServerAccounts, ConfiguredAccountFromHashPassword) {
  std::string hash;
  {
    // The password is read from standard input and contains a blank, so the test also covers one
    // that is not a single word.
    std::string cmd = "echo 'team pass' | " + quilltest::server_binary() + " --hash-password";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    // Fgets keeps the line end, which must be removed before the hash is written into the settings
    // as a value.
    hash = buf;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  }
  ASSERT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
  // The callback writes server.ini into the data folder, so that the server starts with an account
  // of its own and has no reason to set up the demo.
  ServerProcess server({}, [&](const std::filesystem::path& dir) {
    std::ofstream(dir / "server.ini") << "[server]\nworkers = 4\n[accounts]\nteam = " << hash << "\n";
  });
  // The client's settings file is written by the demo setup, so its absence shows that the setup
  // did not run.
  EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "System.ini"));
  platform::ScopedMessageBoxRecorder recorder;
  n_quillserversoap proxy = make_proxy(server);
  // The right password must work and one that is a character short must not. The demo account does
  // not exist here, so its login fails as well.
  for (auto [id, pw, expected] :
       {std::tuple{"team", "team pass", 1}, std::tuple{"team", "team pas", -1}, std::tuple{"demo", "", -1}}) {
    tns__str_dw r = make_request(server, true);
    r.istr_config.logid = id;
    r.istr_config.logpass = pw;
    r.is_sql = "sys_user";
    r.is_returns = {"count(*)"};
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy.of_select(r), expected) << id << ": " << r.is_return;
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST(ServerConcurrency, ThirtyTwoClientsMixingRetrievesSavesAndSelects) {
  // Half as many workers as clients, so requests have to wait for a worker and connections are
  // shared between clients.
  ServerProcess server({"--workers", "16"});
  constexpr int kThreads = 32;
  constexpr int kRounds = 25;  // each round: a save of 3 rows, a retrieve, a select, a count
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Holds the number of rows each thread expects in the table. A thread writes its own element
  // alone and the main thread reads after joining, so no lock is needed; the failure counter is
  // shared and therefore atomic.
  std::vector<int> written(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An exception that leaves a thread's function ends the whole process, so it is caught here
      // and turned into a test failure.
      try {
        // Each thread has a proxy and a computer name of its own, so the expected counts do not
        // depend on what the other threads do.
        n_quillserversoap proxy = make_proxy(server);
        std::string pc = "conc-" + std::to_string(t);
        std::string syntax =
            syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = :pc", {{"pc", "string"}});
        for (int round = 0; round < kRounds; ++round) {
          DataStore ds;
          // The retrieve must see exactly the rows of the thread's earlier saves. Retrieves are
          // compressed in even rounds and saves in odd ones, so both modes run side by side.
          if (retrieve_into(proxy, server, syntax, ds, round % 2 == 0, {arg_string(pc)}) != written[t]) ++failures;
          for (int i = 0; i < 3; ++i) {
            long row = ds.InsertRow(0);
            ds.SetItem(row, "computername", Value(pc));
            ds.SetItem(row, "userid", Value(round));
          }
          // Happens in the 8 rounds 2, 5 and so on up to 23. In round 2 the thread has 6 rows,
          // deletes one and adds three, which makes 8. After 25 rounds it has 75 - 8 = 67.
          if (written[t] >= 2 && round % 3 == 2) {  // also change and delete retrieved rows
            ds.SetItem(1, "operaction", Value("r" + std::to_string(round)));
            ds.DeleteRow(2);
            written[t] -= 1;
          }
          if (save(proxy, server, ds, round % 2 == 1) != 1) ++failures;
          written[t] += 3;
          tns__str_dw c = make_request(server, true);
          c.is_sql = "sys_log";
          c.is_returns = {"count(*)"};
          c.is_filter = "computername = '" + pc + "'";
          c.il_syntaxlen = 1;
          // The empty list is tested before its first element is read, so a failed select counts
          // as a failure and does not crash the thread.
          if (proxy.of_select(c) != 1 || c.is_returns.empty() || std::stoi(c.is_returns[0]) != written[t]) ++failures;
          tns__str_dw col = make_request(server, false);
          col.is_sql = "sys_user";
          col.is_returns = {"name"};
          col.ii_return = 1;
          // Reads the four users of the demo data in plain mode. Nothing in this test writes to
          // that table, so the number stays fixed.
          if (proxy.of_select(col) != 1 || col.is_returns.size() != 4) ++failures;
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  // The counts and the failure counter are final once the threads have been joined.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // The table holds exactly what the saves wrote.
  sqlite3* db = nullptr;
  // Opens the database file directly and past the server, so the final count does not rely on the
  // code under test.
  ASSERT_EQ(sqlite3_open((server.data_dir() / "demo.db").c_str(), &db), SQLITE_OK);
  for (int t = 0; t < kThreads; ++t) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "select count(*) from sys_log where computername = 'conc-" + std::to_string(t) + "'";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), written[t]) << t;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  EXPECT_EQ(server.stop(), 0);
}

// The limits of a retrieve's answer hold exactly where the rows end or a
// value ends: an answer the size of the limit is answered, one byte less
// refuses it; a memory budget refuses the answer at the first row whose
// values the budget's third cannot hold, before they are read (answers
// below 1 MiB take no share), the values counted as the database holds them.
class RetrieveLimitTest : public ::testing::TestWithParam<Db> {};
INSTANTIATE_TEST_SUITE_P(Backends, RetrieveLimitTest, all_backends(), backend_case_name);

TEST_P(RetrieveLimitTest, AnswerLimitsHoldAtTheirExactSize) {
  const bool pg = GetParam() == Db::postgres;
  std::optional<ServerProcess::Database> database;
  // On PostgreSQL one database serves all server processes of the test, so it is filled once. On
  // SQLite each process has its own data folder and needs filling again.
  if (pg) database = new_postgres_demo_database();
  constexpr int kRows = 20;
  // Each text is 997 bytes longer than the one before, from 150000 up to 168943 in row 19, so the
  // rows end at irregular places. The total is large enough to pass the 1 MiB below which no share
  // is taken.
  auto text_of = [](int k) { return 150000 + 997 * k; };  // row 3's is null
  // Starts a server whose settings are written before it runs. Each limit therefore needs a
  // process of its own.
  auto start = [&](const std::string& settings) {
    std::vector<std::string> args = pg ? postgres_server_args() : std::vector<std::string>{};
    auto server = std::make_unique<ServerProcess>(std::move(args), [&](const std::filesystem::path& dir) {
      std::ofstream(dir / "server.ini") << "[server]\n" << settings;
    });
    if (pg) server->use_database(*database);
    return server;
  };
  auto fill = [&](ServerProcess& server) {
    n_quillserversoap proxy = make_proxy(server);
    tns__str_dw r = make_request(server, false);
    r.is_sql = "create table lim (a varchar(20), b text)";
    ASSERT_EQ(proxy.of_executesql(r).value(), 1) << r.is_return;
    // The record now holds the answer of the first call, so it is made anew before the next
    // statement goes into it.
    r = make_request(server, false);
    // The row number is padded to two digits, so that sorting by the first column keeps the
    // numeric order on which the offsets below depend.
    r.is_sql = pg ? "insert into lim select '行' || lpad(k::text, 2, '0'), case when k = 3 then null else "
                    "repeat('x', 150000 + 997 * k) end from generate_series(0, 19) k"
                  : "insert into lim with recursive n(k) as (select 0 union all select k + 1 from n where k < 19) "
                    "select printf('行%02d', k), case when k = 3 then null else printf('%.*c', 150000 + 997 * k, "
                    "'x') end from n";
    ASSERT_EQ(proxy.of_executesql(r).value(), 1) << r.is_return;
  };
  using datawindow::ColumnKind;
  const std::string syntax = datawindow::write_syntax(
      datawindow::generate_object({{"a", {ColumnKind::Char, 20}}, {"b", {ColumnKind::Char, 1000000}}},
                                  "style(type=grid)", "SELECT A, B FROM LIM ORDER BY A"));
  // Works in plain mode, so ib_return is the encoded state itself and its size can be compared
  // with the limit.
  auto retrieve = [&](ServerProcess& server, tns__str_dw& r) {
    n_quillserversoap proxy = make_proxy(server);
    r = make_request(server, false);
    r.is_syntax = syntax;
    return proxy.of_retrieve(r).value();
  };

  // Where each row starts and ends in the answer, and its values' bytes.
  std::vector<std::size_t> starts, ends, values;
  std::size_t answer = 0;  // the bytes up to the end of the last row
  {
    // The first run has no special limits and serves as the measure: the positions of the rows are
    // taken from its answer.
    auto server = start("");
    fill(*server);
    tns__str_dw r;
    ASSERT_EQ(retrieve(*server, r), kRows) << r.is_return;
    datawindow::FullState state;
    ASSERT_TRUE(datawindow::decode_full_state(r.ib_return, &state).ok());
    const datawindow::RowBuffer& rows = state.buffers[0];
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    std::size_t all = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) all += rows.bytes(k).size();
    answer = r.ib_return.size() - 12;  // less the filter, delete and child counts
    // What is left after taking off all rows is the part before them, so this is where the first
    // row starts.
    std::size_t at = answer - all;
    for (int k = 0; k < kRows; ++k) {
      starts.push_back(at);
      at += rows.bytes(static_cast<std::size_t>(k)).size();
      ends.push_back(at);
      // Row 0 counts 5 + 150000 = 150005 bytes and row 3, whose text is null, just 5. The row's
      // encoded form in the answer is larger than this.
      values.push_back(5 + (k == 3 ? 0 : static_cast<std::size_t>(text_of(k))));  // "行kk" is 5 bytes
    }
  }
  // What a memory budget of `total` answers: the answer's share is checked
  // at each row's start and values before the row is read and at its end
  // after; it is a third of the budget at most and grows in steps, none
  // beyond what is free (the request's body holds one step of 1 MiB).
  const std::string budget_text = " bytes would need more memory than the server's memory budget";
  // Predicts the outcome for a budget: the refusal text, "busy" when a growth step finds too
  // little free, or an empty text when the answer fits.
  auto budget_answer = [&](std::size_t total) -> std::string {
    constexpr std::size_t kStep = 1u << 20;
    std::size_t held = 0;
    for (int k = 0; k < kRows; ++k) {
      // Two checks per row, first for its start plus its values and then for its real end. The
      // order decides which number the refusal names.
      for (std::size_t bytes : {starts[k] + values[k], ends[k]}) {
        const std::size_t need = bytes * 3;
        if (bytes <= kStep || need <= held) continue;
        if (need > total) return "the retrieve failed: the answer of " + std::to_string(bytes) + budget_text;
        // Grows by the missing amount, a quarter of what is held or one step, whichever is
        // largest, but not beyond the budget. With nothing held, 2,000,000 bytes need 6,000,000,
        // and that fits if the budget is at least 7,048,576.
        const std::size_t more = std::min(std::max({need - held, held / 4, kStep}), total - held);
        if (more > total - kStep - held) return "busy";
        held += more;
      }
    }
    return "";
  };
  // A budget whose refusal comes at a row's values (one that comes at a
  // row's end finds the budget's last step busy first).
  std::string inside_value;
  for (int k = 5; k < kRows && inside_value.empty(); ++k) {
    // Sets a third of the budget to the middle of row k's values, so the rows before it may fit
    // and this one cannot. The candidate is kept if the prediction names exactly the end of these
    // values.
    const std::size_t total = 3 * (starts[k] + values[k] / 2);
    if (budget_answer(total) ==
        "the retrieve failed: the answer of " + std::to_string(starts[k] + values[k]) + budget_text) {
      inside_value = std::to_string(total);
    }
  }
  // Without a suitable row the budget case below would have no setting to test, so the test stops.
  ASSERT_FALSE(inside_value.empty());
  struct Case {
    std::string name, settings, refusal;  // no refusal: answered
  } cases[] = {
      {"limit at the answer's size", "max_answer_bytes = " + std::to_string(answer) + "\n", ""},
      {"limit one byte less", "max_answer_bytes = " + std::to_string(answer - 1) + "\n",
       "the retrieve failed: the answer would be larger than " + std::to_string(answer - 1) + " bytes"},
      {"budget crossed inside a row's value", "budget_wait_ms = 0\nmemory_budget_bytes = " + inside_value + "\n",
       budget_answer(std::stoull(inside_value))},
  };
  for (const auto& c : cases) {
    auto server = start(c.settings);
    // On PostgreSQL the table is still there from the first run, and creating it again would fail.
    if (!pg) fill(*server);
    tns__str_dw r;
    const std::int32_t n = retrieve(*server, r);
    if (c.refusal.empty()) {
      EXPECT_EQ(n, kRows) << c.name << ": " << r.is_return;
      // The limit counts the bytes up to the end of the last row, so the full answer is 12 bytes
      // longer than a limit that just admits it.
      EXPECT_EQ(r.ib_return.size(), answer + 12) << c.name;
    } else {
      EXPECT_EQ(n, -1) << c.name;
      EXPECT_NE(r.is_return.find(c.refusal), std::string::npos) << c.name << ": " << r.is_return;
      // A refused answer must not carry the rows that were already encoded when the limit was
      // reached.
      EXPECT_TRUE(r.ib_return.empty()) << c.name;
    }
  }
}

}  // namespace
