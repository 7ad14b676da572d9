// The data server against hostile clients: each table replays one class of
// attack (SQL, names, payload, HTTP, time, memory) against the real server
// process on 127.0.0.1 and checks that the server refuses it soundly and goes
// on serving honest clients.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "attack_support.h"
#include "compression/n_zlib.h"
#include "e2e_support.h"
#include "server_fixture.h"
#include "wire/soap_codec.h"

using compression::n_zlib;
using wire::tns__str_dw;

using namespace quilltest;

namespace {

class AttackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    recorder_ = std::make_unique<platform::ScopedMessageBoxRecorder>();
    proxy_ = CheckedProxy(server_->port());
  }

  std::int32_t exec(const std::string& sql, tns__str_dw* answer = nullptr) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = sql;
    std::int32_t result = proxy_.of_executesql(r).value();
    if (answer) *answer = r;
    return result;
  }

  // An honest row select: true when it answers 1.
  bool honest_select() {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "sys_user";
    r.is_returns = {"count(*)"};
    r.il_syntaxlen = 1;
    return proxy_.of_select(r) == 1;
  }

  static ServerProcess* server_;
  std::unique_ptr<platform::ScopedMessageBoxRecorder> recorder_;
  CheckedProxy proxy_{0};
};

ServerProcess* AttackTest::server_ = nullptr;

// SQL: nothing that reaches the process (fts3_tokenizer's pointers, pragmas
// that change memory limits, locking, checkpoints) is served; pragmas that
// only read are.
TEST_F(AttackTest, SqlReachingTheProcessIsRefused) {
  struct Case {
    const char* name;
    std::string sql;
    int expected;
  };
  const std::vector<Case> cases = {
      {"tokenizer pointer", "select hex(fts3_tokenizer('simple'))", -1},
      {"tokenizer register", "select fts3_tokenizer('evil', x'4141414141414141')", -1},
      {"tokenizer in a view", "create temp view t as select fts3_tokenizer('simple'); select * from t", -1},
      {"heap limit", "pragma hard_heap_limit=300000", -1},
      {"soft heap limit", "pragma soft_heap_limit=1000", -1},
      {"locking mode", "pragma locking_mode=EXCLUSIVE", -1},
      {"checkpoint", "pragma wal_checkpoint(TRUNCATE)", -1},
      {"journal mode", "pragma journal_mode=DELETE", -1},
      {"synchronous off", "pragma synchronous=OFF", -1},
      {"writable schema", "pragma writable_schema=ON", -1},
      {"cache size", "pragma cache_size=-2000000", -1},
      {"mmap", "pragma mmap_size=1000000000", -1},
      {"threads", "pragma threads=8", -1},
      {"temp store", "pragma temp_store_directory='/tmp'", -1},
      {"table info", "pragma table_info(sys_log)", 1},
      {"index list", "pragma index_list('sys_log')", 1},
      {"user version", "pragma user_version", 1},
      {"journal mode read", "pragma journal_mode", 1},
      {"quick check", "pragma quick_check", 1},
  };
  for (const auto& c : cases) {
    tns__str_dw r;
    EXPECT_EQ(exec(c.sql, &r), c.expected) << c.name << ": " << r.is_return;
    if (c.expected < 0) {
      EXPECT_NE(r.is_return.find("not authorized"), std::string::npos) << c.name << ": " << r.is_return;
    }
    EXPECT_TRUE(honest_select()) << "after " << c.name;
  }
  // The syntax of a pragma statement is no way round it.
  tns__str_dw s = make_request(*server_, true);
  s.is_sql = "pragma hard_heap_limit=300000";
  EXPECT_EQ(proxy_.of_getsyntaxfromsql(s), -1);
  EXPECT_TRUE(honest_select());
  // Commits are written through: synchronous is FULL (2).
  tns__str_dw sync;
  ASSERT_EQ(exec("pragma synchronous", &sync), 1) << sync.is_return;
  datawindow::DataStore ds;
  ASSERT_EQ(ds.SetFullState(unpack_payload(sync)), 1);
  EXPECT_EQ(ds.GetItem(1, 1).to_text(), "2");
}

// SQL: what a request leaves in its connection is gone when it ends.
TEST_F(AttackTest, ConnectionStateEndsWithTheRequest) {
  for (int i = 0; i < 20; ++i) {  // more requests than workers: every connection is tried
    ASSERT_EQ(exec("create temp table left_over(x); insert into left_over values(1)"), 1);
  }
  for (int i = 0; i < 20; ++i) {
    tns__str_dw r;
    EXPECT_EQ(exec("select * from left_over", &r), -1);
    EXPECT_NE(r.is_return.find("no such table"), std::string::npos) << r.is_return;
  }
}

// SQL: the names a save puts into its statements are names, quoted by the
// server; an update table or column that is anything more is refused.
TEST_F(AttackTest, SaveIdentifiersAreOnlyNames) {
  struct Case {
    const char* name;
    std::string table;
    std::string first_column;  // dbname of the USERID column
    int expected;
  };
  const std::vector<Case> cases = {
      {"plain", "SYS_LOG", "SYS_LOG.USERID", 1},
      {"quoted", "\"SYS_LOG\"", "\"SYS_LOG\".\"USERID\"", 1},
      {"with schema", "main.SYS_LOG", "SYS_LOG.USERID", 1},
      {"insert select", "\"SYS_LOG\" (\"USERID\",\"COMPUTERNAME\") SELECT ?, ? UNION ALL SELECT 999, 'ident-x' --",
       "SYS_LOG.USERID", -1},
      {"second statement", "SYS_LOG; DROP TABLE SYS_USER", "SYS_LOG.USERID", -1},
      {"comment", "SYS_LOG --", "SYS_LOG.USERID", -1},
      {"quote left open", "\"SYS_LOG", "SYS_LOG.USERID", -1},
      {"column expression", "SYS_LOG", "SYS_LOG.USERID\" = 1, \"COMPUTERNAME", -1},
  };
  for (const auto& c : cases) {
    datawindow::DataWindowObject o = syslog_object(kSyslogSelect);
    o.table.update_table = c.table;
    o.table.columns[1].dbname = c.first_column;
    datawindow::DataStore ds;
    ASSERT_EQ(ds.Create(datawindow::write_syntax(o)), 1) << c.name;
    long row = ds.InsertRow(0);
    ds.SetItem(row, "userid", datawindow::Value(7));
    ds.SetItem(row, "computername", datawindow::Value("ident-" + std::string(c.name)));
    tns__str_dw answer;
    EXPECT_EQ(save(proxy_, *server_, ds, true, &answer), c.expected) << c.name << ": " << answer.is_return;
    if (c.expected < 0) {
      EXPECT_NE(answer.is_return.find("is not a"), std::string::npos) << c.name << ": " << answer.is_return;
    }
  }
  tns__str_dw r = make_request(*server_, true);
  r.is_sql = "sys_log";
  r.is_returns = {"count(*)"};
  r.is_filter = "computername like 'ident-%'";
  r.il_syntaxlen = 1;
  ASSERT_EQ(proxy_.of_select(r), 1);
  EXPECT_EQ(r.is_returns, std::vector<std::string>{"3"});
  EXPECT_TRUE(honest_select());
}

// SQL: whatever bytes the database holds, the answer is well-formed XML.
TEST_F(AttackTest, AnswersStayWellFormedWhateverTheDatabaseHolds) {
  struct Case {
    const char* name;
    std::string value;  // SQL expression
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"lone byte", "cast(x'41ff42' as text)",
       "A\xEF\xBF\xBD"
       "B"},
      {"surrogate", "cast(x'eda080' as text)", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut sequence", "cast(x'e4b8' as text)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"good text", "'用户'", "用户"},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "sys_user";
    r.is_returns = {c.value};
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy_.of_select(r), 1) << c.name << ": " << r.is_return;
    EXPECT_EQ(r.is_returns, std::vector<std::string>{c.expected}) << c.name;
  }
}

// XML: a value of the database or an error text that XML 1.0 cannot carry
// fails its request with a message that names the field; the answer stays
// well-formed (the suite's helpers parse every answer with libxml2).
TEST_F(AttackTest, TextsXmlCannotCarryFailTheirRequest) {
  struct Case {
    const char* name;
    std::string value;  // SQL expression
    std::string message;
  };
  const std::vector<Case> cases = {
      {"U+0001", "char(1)", "is_returns[1] holds U+0001"},
      {"escape", "'a' || char(27) || '[0m'", "is_returns[1] holds U+001B"},
      {"U+001F", "char(31)", "is_returns[1] holds U+001F"},
      {"U+FFFE", "char(65534)", "is_returns[1] holds U+FFFE"},
      {"U+FFFF", "'x' || char(65535)", "is_returns[1] holds U+FFFF"},
      {"second column", "'ok', char(2)", "is_returns[2] holds U+0002"},
      {"error text", "json_extract('{}', char(27))", "is_return holds U+001B"},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server_, true);
    r.is_sql = "sys_user";
    r.is_returns = {c.value};
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy_.of_select(r), -1) << c.name;
    EXPECT_EQ(r.ii_return, -1) << c.name;
    EXPECT_NE(r.is_return.find(c.message), std::string::npos) << c.name << ": " << r.is_return;
    EXPECT_NE(r.is_return.find("XML 1.0"), std::string::npos) << c.name << ": " << r.is_return;
    EXPECT_TRUE(r.is_returns.empty()) << c.name;
  }
  // Tab, LF and CR travel.
  tns__str_dw r = make_request(*server_, true);
  r.is_sql = "sys_user";
  r.is_returns = {"char(9) || char(10) || char(13)"};
  r.il_syntaxlen = 1;
  EXPECT_EQ(proxy_.of_select(r), 1) << r.is_return;
  EXPECT_EQ(r.is_returns, std::vector<std::string>{"\t\n\r"});
}

// Names: only SQLite files of the data folder are databases; a database's
// log, shared-memory and journal files, empty files and other files are not,
// and they stay as they were.
TEST_F(AttackTest, DatabaseNamesThatAreNotDatabasesAreRefused) {
  const auto dir = server_->data_dir();
  std::ofstream(dir / "empty.db").close();
  std::ofstream(dir / "notes.txt") << "not a database, but long enough to look like a header\n";
  struct Case {
    const char* name;
    std::string database;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"log", "demo.db-wal", "not allowed"},
      {"log upper case", "DEMO.DB-WAL", "not allowed"},
      {"shared memory", "demo.db-shm", "not allowed"},
      {"journal", "demo.db-journal", "not allowed"},
      {"empty file", "empty.db", "not a SQLite database"},
      {"text file", "notes.txt", "not a SQLite database"},
      {"settings", "server.ini", "not a SQLite database"},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server_, true);
    r.istr_config.database = c.database;
    r.is_sql = "create table t(x)";
    EXPECT_EQ(proxy_.of_executesql(r).value(), -1) << c.name;
    EXPECT_NE(r.is_return.find(c.message), std::string::npos) << c.name << ": " << r.is_return;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "empty.db"), 0u);
  EXPECT_TRUE(honest_select());
}

// Names: the data folder and what the server creates in it are its own.
TEST_F(AttackTest, DataFilesAreOwnerOnly) {
  ASSERT_EQ(exec("insert into sys_log(computername) values('perm')"), 1);
  const auto dir = server_->data_dir();
  for (const char* name : {"demo.db", "demo.db-wal", "demo.db-shm", "server.ini", "System.ini"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 077, 0u) << name << " is open to others: " << std::oct << (st.st_mode & 0777);
  }
}

// The envelope of an honest row select through raw HTTP.
std::string select_envelope(const ServerProcess& server, const std::string& sql_table = "sys_user") {
  tns__str_dw r = make_request(server, true);
  r.is_sql = sql_table;
  r.is_returns = {"count(*)"};
  r.il_syntaxlen = 1;
  return wire::encode_request(wire::Operation::of_select, r);
}

std::string round_trip(const ServerProcess& server, const std::string& request, const std::string& from = "127.0.0.1") {
  RawConnection c(server.port(), from);
  EXPECT_TRUE(c.connected());
  c.send(request);
  return c.read_answer(std::chrono::seconds(10));
}

// HTTP: what is not one plain POST of a SOAP 1.1 request is refused before
// any work, with a status a proxy cannot read differently.
TEST_F(AttackTest, HttpRequestsThatAreNotOnePlainPostAreRefused) {
  const std::string env = select_envelope(*server_);
  const std::string n = std::to_string(env.size());
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string answer_part;
  };
  const std::vector<Case> cases = {
      {"plain post", http_request(post_head(env.size()), env), 200, "of_selectResponse"},
      {"range", http_request(post_head(env.size(), "Range: bytes=0-10\r\n"), env), 400, "Range"},
      {"negative length", http_request(post_head(std::string::npos, "Content-Length: -5\r\n")), 400, "bad request"},
      {"two lengths", http_request(post_head(env.size(), "Content-Length: 7\r\n"), env), 400, "bad request"},
      {"length and chunked", http_request(post_head(env.size(), "Transfer-Encoding: chunked\r\n"), "0\r\n\r\n"), 400,
       "bad request"},
      {"other encoding", http_request(post_head(std::string::npos, "Transfer-Encoding: gzip\r\n"), ""), 400,
       "bad request"},
      {"no length", http_request(post_head(std::string::npos)), 411, "Content-Length"},
      {"multipart", http_request(post_head(env.size(), "", "multipart/form-data; boundary=x"), env), 400, "text/xml"},
      {"form", http_request(post_head(env.size(), "", "application/x-www-form-urlencoded"), env), 400, "text/xml"},
      {"plain text", http_request(post_head(env.size(), "", "text/plain"), env), 400, "text/xml"},
      {"no type", http_request(post_head(env.size(), "", ""), env), 400, "text/xml"},
      {"latin-1", http_request(post_head(env.size(), "", "text/xml; charset=iso-8859-1"), env), 400, "UTF-8"},
      {"soap 1.2 type", http_request(post_head(env.size(), "", "application/soap+xml"), env), 500,
       "soap:VersionMismatch"},
      {"escaped slash",
       http_request("POST /Varo_QuillServer%2Fn_quillserver.asmx HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                    "Content-Length: " +
                        n,
                    env),
       400, "escapes"},
      {"other query",
       http_request("POST /Varo_QuillServer/n_quillserver.asmx?x=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                    "Content-Length: " +
                        n,
                    env),
       400, "query"},
      {"put", http_request("PUT /Varo_QuillServer/n_quillserver.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: 0"), 405,
       "POST"},
      {"garbage", "GARBAGE\r\n\r\n", 400, "bad request"},
      {"other path", http_request("GET /etc/passwd HTTP/1.1\r\nHost: x"), 404, "not found"},
  };
  for (const auto& c : cases) {
    std::string a = round_trip(*server_, c.request);
    EXPECT_EQ(http_status(a), c.status) << c.name << ": " << a.substr(0, 300);
    EXPECT_NE(a.find(c.answer_part), std::string::npos) << c.name << ": " << a.substr(0, 600);
  }
  EXPECT_TRUE(honest_select());
}

// HTTP: one kept connection carries request after request however they
// arrive: at once, after a pause, with the header or the body late, behind
// 100-continue, two in one packet; a refused one closes it.
TEST_F(AttackTest, AKeptConnectionCarriesRequestsHoweverTheyArrive) {
  using std::chrono::milliseconds;
  const std::string env = select_envelope(*server_);
  const std::string head = post_head(env.size());
  const std::string whole = http_request(head, env);
  RawConnection c(server_->port());
  ASSERT_TRUE(c.connected());
  auto expect_select = [&](const char* name) {
    std::string a = c.read_answer(std::chrono::seconds(10));
    EXPECT_EQ(http_status(a), 200) << name << ": " << a.substr(0, 300);
    EXPECT_NE(a.find("<of_selectResult>1</of_selectResult>"), std::string::npos) << name << ": " << a.substr(0, 600);
  };
  struct Step {
    const char* name;
    std::string first;
    milliseconds pause;
    std::string then;
  };
  const std::vector<Step> steps = {
      {"first", whole, milliseconds(0), ""},
      {"at once", whole, milliseconds(0), ""},
      {"after a pause", "", milliseconds(150), whole},
      {"body late", head + "\r\n\r\n", milliseconds(150), env},
      {"header late", head.substr(0, 20), milliseconds(150), whole.substr(20)},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(c.send(step.first)) << step.name;
    std::this_thread::sleep_for(step.pause);
    ASSERT_TRUE(c.send(step.then)) << step.name;
    expect_select(step.name);
  }
  ASSERT_TRUE(c.send(http_request(head + "\r\nExpect: 100-continue")));
  EXPECT_EQ(http_status(c.read_answer(std::chrono::seconds(10))), 100);
  ASSERT_TRUE(c.send(env));
  expect_select("behind 100-continue");
  ASSERT_TRUE(c.send(http_request("GET /Varo_QuillServer/n_quillserver.asmx?WSDL HTTP/1.1\r\nHost: x")));
  std::string wsdl = c.read_answer(std::chrono::seconds(10));
  EXPECT_EQ(http_status(wsdl), 200);
  EXPECT_NE(wsdl.find("wsdl:definitions"), std::string::npos) << wsdl.substr(0, 300);
  // Two in one packet: both answered, in order, on the same connection.
  ASSERT_TRUE(c.send(whole + whole));
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  };
  std::string two;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count(two, "<of_selectResult>1</of_selectResult>") < 2 && std::chrono::steady_clock::now() < give_up) {
    two += c.read_all(milliseconds(50));
  }
  EXPECT_EQ(count(two, "HTTP/1.1 200 OK"), 2u) << two.substr(0, 600);
  EXPECT_EQ(count(two, "<of_selectResult>1</of_selectResult>"), 2u);
  EXPECT_FALSE(c.peer_closed());
  ASSERT_TRUE(c.send(http_request(post_head(env.size(), "", "text/plain"), env)));
  EXPECT_EQ(http_status(c.read_answer(std::chrono::seconds(10))), 400);
  EXPECT_TRUE(c.wait_closed(std::chrono::seconds(5)));
  EXPECT_TRUE(honest_select());
}

// HTTP and SOAP: the envelope's own rules.
TEST_F(AttackTest, SoapFaultsForWhatTheServiceCannotHonour) {
  const std::string env = select_envelope(*server_);
  std::string soap12 = env;
  const std::string ns11 = "http://schemas.xmlsoap.org/soap/envelope/";
  soap12.replace(soap12.find(ns11), ns11.size(), "http://www.w3.org/2003/05/soap-envelope");
  std::string must = env;
  must.insert(must.find("<soap:Body>"),
              "<soap:Header><t:Tx xmlns:t=\"urn:x\" soap:mustUnderstand=\"1\">5</t:Tx></soap:Header>");
  std::string may = env;
  may.insert(may.find("<soap:Body>"),
             "<soap:Header><t:Tx xmlns:t=\"urn:x\" soap:mustUnderstand=\"0\">5</t:Tx></soap:Header>");
  // A header block addressed to `actor` (none when empty), marked mustUnderstand.
  auto must_for = [&](const std::string& actor) {
    std::string e = env;
    e.insert(e.find("<soap:Body>"), "<soap:Header><t:Tx xmlns:t=\"urn:x\" soap:mustUnderstand=\"1\"" +
                                        (actor.empty() ? "" : " soap:actor=\"" + actor + "\"") +
                                        ">5</t:Tx></soap:Header>");
    return e;
  };
  std::string bad_utf8 = env;
  bad_utf8.replace(bad_utf8.find("sys_user"), 8, "sys_\xff\xfeuser");
  std::string surrogate = env;
  surrogate.replace(surrogate.find("sys_user"), 8, "sys_&#xD800;user");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"soap 1.2 envelope", soap12, 500, "soap:VersionMismatch"},
      {"must understand", must, 500, "soap:MustUnderstand"},
      {"may ignore", may, 200, "of_selectResponse"},
      {"must understand, next actor", must_for("http://schemas.xmlsoap.org/soap/actor/next"), 500,
       "soap:MustUnderstand"},
      {"must understand, other actor", must_for("http://example.com/audit"), 200, "of_selectResponse"},
      {"must understand, next actor's prefix", must_for("http://schemas.xmlsoap.org/soap/actor/next/x"), 200,
       "of_selectResponse"},
      {"bytes not utf-8", bad_utf8, 500, "soap:Client"},
      {"reference not utf-8", surrogate, 500, "soap:Client"},
  };
  for (const auto& c : cases) {
    std::string a = round_trip(*server_, http_request(post_head(c.body.size()), c.body));
    EXPECT_EQ(http_status(a), c.status) << c.name << ": " << a.substr(0, 400);
    EXPECT_NE(a.find(c.fault), std::string::npos) << c.name << ": " << a.substr(0, 600);
    EXPECT_EQ(a.find("\xff"), std::string::npos) << c.name << ": the bad bytes came back";
  }
}

// XML: a request text that XML 1.0 cannot carry, as a raw byte or as a
// character reference, is refused with a Client fault naming the field.
TEST_F(AttackTest, RequestTextsXmlCannotCarryAreRefused) {
  tns__str_dw r = make_request(*server_, true);
  r.is_sql = "sys_user";
  r.is_returns = {"count(*)", "'MARK'"};
  r.il_syntaxlen = 1;
  const std::string env = wire::encode_request(wire::Operation::of_select, r);
  struct Case {
    const char* name;
    std::string marker, insert, fault;
  };
  const std::vector<Case> cases = {
      {"raw escape", "sys_user", "\x1b", "is_sql holds U+001B"},
      {"reference", "sys_user", "&#27;", "is_sql holds U+001B"},
      {"U+0001 reference", "MARK", "&#1;", "is_returns[2] holds U+0001"},
      {"U+FFFE reference", "MARK", "&#xfffe;", "is_returns[2] holds U+FFFE"},
      {"raw U+FFFF", "MARK", "\xEF\xBF\xBF", "is_returns[2] holds U+FFFF"},
      {"settings", "SQLITE", "&#8;", "istr_config.dbtype holds U+0008"},
  };
  for (const auto& c : cases) {
    std::string body = env;
    const auto at = body.find(c.marker);
    ASSERT_NE(at, std::string::npos) << c.name;
    body.insert(at + 2, c.insert);
    const std::string a = round_trip(*server_, http_request(post_head(body.size()), body));
    EXPECT_EQ(http_status(a), 500) << c.name << ": " << a.substr(0, 400);
    EXPECT_NE(a.find("soap:Client"), std::string::npos) << c.name << ": " << a.substr(0, 600);
    EXPECT_NE(a.find(c.fault), std::string::npos) << c.name << ": " << a.substr(0, 600);
  }
  EXPECT_TRUE(honest_select());
}

// The suite's XML check refuses what a conforming parser refuses.
TEST(XmlCheck, RefusesWhatXmlRefuses) {
  const struct {
    const char* xml;
    bool ok;
  } cases[] = {
      {"<a>ok &#9;&#10;&#13; &#xFFFD;</a>", true},
      {"<a>&#1;</a>", false},
      {"<a>&#27;</a>", false},
      {"<a>\x1b</a>", false},
      {"<a>&#xFFFE;</a>", false},
      {"<a>\xEF\xBF\xBF</a>", false},
      {"<p:a/>", false},
      {"<a>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_fault(c.xml).empty(), c.ok) << c.xml;
}

// HTTP/1.0: a connection kept open is said to be kept open; one that is not
// asked for is closed after the answer.
TEST_F(AttackTest, Http10KeepAliveIsAnswered) {
  const std::string env = select_envelope(*server_);
  auto head10 = [&](const std::string& extra) {
    std::string h = post_head(env.size(), extra);
    h.replace(h.find("HTTP/1.1"), 8, "HTTP/1.0");
    return http_request(h, env);
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  {
    RawConnection c(server_->port());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(c.send(head10("Connection: Keep-Alive\r\n"))) << i;
      const std::string a = c.read_answer(std::chrono::seconds(10));
      EXPECT_EQ(http_status(a), 200) << i << ": " << a.substr(0, 300);
      const std::string h = lower(a.substr(0, a.find("\r\n\r\n")));
      EXPECT_NE(h.find("\r\nconnection: keep-alive"), std::string::npos) << i << ": " << h;
      EXPECT_FALSE(c.peer_closed()) << i;
    }
  }
  {
    RawConnection c(server_->port());
    ASSERT_TRUE(c.send(head10("")));
    const std::string a = c.read_answer(std::chrono::seconds(10));
    EXPECT_EQ(http_status(a), 200) << a.substr(0, 300);
    EXPECT_EQ(lower(a.substr(0, a.find("\r\n\r\n"))).find("keep-alive"), std::string::npos);
    EXPECT_TRUE(c.wait_closed(std::chrono::seconds(5)));
  }
  {
    // HTTP/1.1 keeps its default: open, and nothing said.
    RawConnection c(server_->port());
    ASSERT_TRUE(c.send(http_request(post_head(env.size()), env)));
    const std::string a = c.read_answer(std::chrono::seconds(10));
    EXPECT_EQ(http_status(a), 200);
    EXPECT_EQ(lower(a.substr(0, a.find("\r\n\r\n"))).find("connection:"), std::string::npos);
    ASSERT_TRUE(c.send(http_request(post_head(env.size()), env)));
    EXPECT_EQ(http_status(c.read_answer(std::chrono::seconds(10))), 200);
  }
}

// HTTP: the WSDL's address is the server's own, whatever Host says.
TEST_F(AttackTest, WsdlAddressIsNotTakenFromTheRequest) {
  const std::string own =
      "http://127.0.0.1:" + std::to_string(server_->port()) + "/Varo_QuillServer/n_quillserver.asmx";
  for (const std::string head : {"GET /Varo_QuillServer/n_quillserver.asmx?WSDL HTTP/1.1\r\nHost: evil.example:81",
                                 "GET /Varo_QuillServer/n_quillserver.asmx?WSDL HTTP/1.0"}) {
    std::string a = round_trip(*server_, http_request(head));
    EXPECT_EQ(http_status(a), 200) << head;
    EXPECT_NE(a.find("location=\"" + own + "\""), std::string::npos)
        << head << ": " << a.substr(a.find("address"), 200);
    EXPECT_EQ(a.find("evil"), std::string::npos);
  }
}

constexpr const char* kEndless =
    "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n";

// Runs an endless query through raw HTTP from `from`; the connection stays
// open until the returned object goes.
RawConnection start_endless(const ServerProcess& server, const std::string& from, const char* sql = kEndless) {
  tns__str_dw r = make_request(server, true);
  r.is_sql = sql;
  std::string env = wire::encode_request(wire::Operation::of_executesql, r);
  RawConnection c(server.port(), from);
  c.send(http_request(post_head(env.size()), env));
  return c;
}

// An honest select through the proxy; the time it took.
std::chrono::milliseconds timed_select(const ServerProcess& server, std::int32_t& result) {
  platform::ScopedMessageBoxRecorder recorder;
  CheckedProxy proxy(server.port());
  tns__str_dw r = make_request(server, true);
  r.is_sql = "sys_user";
  r.is_returns = {"count(*)"};
  r.il_syntaxlen = 1;
  auto t0 = std::chrono::steady_clock::now();
  result = proxy.of_select(r).value_or(-2);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// An honest request's answer time while attacked. The sanitizers make every
// request several times slower, so their builds allow more.
#ifdef QUILL_TEST_ASAN
constexpr std::chrono::milliseconds kHonestBound{8000};
#else
constexpr std::chrono::milliseconds kHonestBound{2000};
#endif

#ifdef QUILL_TEST_ASAN
// AddressSanitizer keeps freed memory in quarantine and adds its shadow: the
// same server holds about three times as much.
constexpr std::size_t kPeakBound = 900u << 20;
#else
constexpr std::size_t kPeakBound = 300u << 20;
#endif

// Time: slow, idle and half-sent connections hold no worker and are dropped
// at their deadlines; honest clients are served meanwhile.
TEST(AttackTime, SlowConnectionsHoldNoWorker) {
  auto server = server_with("workers = 4\nheader_timeout_ms = 1500\nbody_timeout_ms = 1500\n");
  std::vector<RawConnection> slow;
  const std::string head = post_head(1000);
  for (int i = 0; i < 200; ++i) {
    // 50 from each of four addresses (under the cap of 64 per address).
    slow.emplace_back(server->port(), "127.0.0." + std::to_string(2 + i % 4));
    ASSERT_TRUE(slow.back().connected()) << i;
    if (i % 3 == 0) slow.back().send(head.substr(0, 10));               // header begun
    if (i % 3 == 1) slow.back().send(head + "\r\n\r\n<soap:Envelope");  // body begun
  }
  std::int32_t result = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < slow.size(); i += 3) slow[i].send("x");  // one header byte at a time
    auto took = timed_select(*server, result);
    EXPECT_EQ(result, 1);
    EXPECT_LT(took, kHonestBound) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // However slowly the bytes keep coming, the deadlines end them all.
  for (std::size_t i = 0; i < slow.size(); ++i) {
    if (i % 3 == 0) slow[i].send("y");
    EXPECT_TRUE(slow[i].wait_closed(std::chrono::seconds(5))) << "connection " << i << " is still open";
  }
}

// Time: connections per address are capped; other addresses still get in.
TEST(AttackTime, ConnectionsPerAddressAreCapped) {
  auto server = server_with("max_connections_per_address = 8\n");
  std::vector<RawConnection> held;
  for (int i = 0; i < 8; ++i) held.emplace_back(server->port(), "127.0.0.9");
  RawConnection ninth(server->port(), "127.0.0.9");
  std::string a = ninth.read_all(std::chrono::seconds(3));
  EXPECT_EQ(http_status(a), 503) << a;
  EXPECT_TRUE(ninth.peer_closed());
  std::int32_t result = 0;
  timed_select(*server, result);
  EXPECT_EQ(result, 1);
  held.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawConnection again(server->port(), "127.0.0.9");
  std::string env = select_envelope(*server);
  again.send(http_request(post_head(env.size()), env));
  EXPECT_EQ(http_status(again.read_answer(std::chrono::seconds(5))), 200);
}

// Time: endless queries of one address take at most their share of the
// workers, stop at the request's deadline, and stop when their client goes.
TEST(AttackTime, EndlessQueriesStopAndLeaveWorkersFree) {
  struct Case {
    const char* name;
    std::string settings;
    bool hang_up;          // the attacker closes its connections
    bool expect_deadline;  // the attacker's answers name the time limit
  };
  const std::vector<Case> cases = {
      {"share of the workers", "workers = 16\nrequest_timeout_ms = 60000\n", false, false},
      {"deadline", "workers = 4\nmax_workers_per_address = 4\nrequest_timeout_ms = 700\n", false, true},
      {"hang-up", "workers = 4\nmax_workers_per_address = 4\nrequest_timeout_ms = 60000\n", true, false},
  };
  for (const auto& c : cases) {
    auto server = server_with(c.settings);
    std::vector<RawConnection> attackers;
    for (int i = 0; i < 16; ++i) attackers.push_back(start_endless(*server, "127.0.0.10"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.hang_up) attackers.clear();
    if (c.expect_deadline) {
      std::string a = attackers.front().read_answer(std::chrono::seconds(10));
      EXPECT_NE(a.find("time limit of 700 ms"), std::string::npos)
          << c.name << ": " << a.substr(a.find("<is_return"), 300);
    }
    std::int32_t result = 0;
    auto took = timed_select(*server, result);
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_LT(took, kHonestBound) << c.name;
    attackers.clear();
  }
}

// Time: SIGTERM ends endless statements after the grace and the server exits.
TEST(AttackTime, StopEndsWithinBoundedTime) {
  auto server = server_with("workers = 4\nrequest_timeout_ms = 60000\nshutdown_grace_ms = 300\n");
  std::vector<RawConnection> attackers;
  for (int i = 0; i < 4; ++i) attackers.push_back(start_endless(*server, "127.0.0.11"));
  // Let the statements start (the sanitizers slow the way to them down).
  std::this_thread::sleep_for(kHonestBound / 4);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(server->stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  std::string a = attackers.front().read_answer(std::chrono::seconds(2));
  EXPECT_NE(a.find("server is stopping"), std::string::npos) << a.substr(0, 600);
}

// Time: a long write is stopped at its deadline and rolled back; a save
// waiting for the lock meanwhile succeeds.
TEST(AttackTime, LongWriteDoesNotFailAConcurrentSave) {
  auto server = server_with("request_timeout_ms = 1500\n");
  std::string hold = std::string("insert into sys_log(computername) values('held'); ") + kEndless;
  RawConnection writer = start_endless(*server, "127.0.0.12", hold.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::ScopedMessageBoxRecorder recorder;
  CheckedProxy proxy(server->port());
  tns__str_dw r = make_request(*server, true);
  r.is_sql = "insert into sys_log(computername) values('waited')";
  EXPECT_EQ(proxy.of_executesql(r).value(), 1) << r.is_return;
  std::string a = writer.read_answer(std::chrono::seconds(5));
  EXPECT_NE(a.find("time limit"), std::string::npos) << a.substr(0, 600);
  tns__str_dw count = make_request(*server, true);
  count.is_sql = "sys_log";
  count.is_returns = {"count(*)"};
  count.is_filter = "computername in ('held', 'waited')";
  count.il_syntaxlen = 1;
  ASSERT_EQ(proxy.of_select(count), 1);
  EXPECT_EQ(count.is_returns, std::vector<std::string>{"1"}) << "the stopped write was kept";
}

// Time on PostgreSQL: a request's statement stops at the request's deadline
// (and what it wrote is rolled back), when its client hangs up, and when the
// server is stopping; the database no longer runs it afterwards, and honest
// requests are answered meanwhile.
TEST(AttackTimePostgres, EndlessStatementsStop) {
  enum class End { deadline, hang_up, stop };
  struct Case {
    const char* name;
    std::string settings;
    wire::Operation op;
    End end;
    const char* answer_part;  // in the endless request's answer ("": no answer is read)
  };
  const std::vector<Case> cases = {
      {"deadline of of_executesql", "request_timeout_ms = 1000\n", wire::Operation::of_executesql, End::deadline,
       "time limit of 1000 ms"},
      {"deadline of of_select", "request_timeout_ms = 1000\n", wire::Operation::of_select, End::deadline,
       "time limit of 1000 ms"},
      {"hang-up", "request_timeout_ms = 60000\n", wire::Operation::of_executesql, End::hang_up, ""},
      {"stop", "request_timeout_ms = 60000\nshutdown_grace_ms = 300\n", wire::Operation::of_executesql, End::stop,
       "server is stopping"},
  };
  quilltest::PgCluster& cluster = quilltest::test_cluster();
  const ServerProcess::Database db = new_postgres_demo_database();
  auto count = [&](const std::string& sql) {
    auto rows = cluster.query(db.database, sql);
    return rows.empty() || !rows[0][0] ? -1L : std::stol(*rows[0][0]);
  };
  // Whether a backend of the database runs the statement that holds `marker`.
  auto running = [&](const std::string& marker) {
    return count(
               "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
               "AND query LIKE '%" +
               marker + "%'") != 0;
  };
  auto within = [](std::chrono::seconds bound, const auto& condition) {
    for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string marker = "endless-" + std::to_string(++number);
    auto server = server_with(c.settings, postgres_server_args());
    server->use_database(db);
    tns__str_dw r = make_request(*server, true);
    if (c.op == wire::Operation::of_executesql) {
      r.is_sql = "insert into sys_log(computername) values('" + marker + "'); select pg_sleep(600), '" + marker + "'";
    } else {
      r.is_sql = "sys_user";
      r.is_returns = {"count(*)"};
      r.is_filter = "pg_sleep(600) is null and '" + marker + "' <> ''";
      r.il_syntaxlen = 1;
    }
    const std::string env = wire::encode_request(c.op, r);
    RawConnection endless(server->port(), "127.0.0.20");
    endless.send(http_request(post_head(env.size()), env));
    if (c.end != End::deadline) {
      ASSERT_TRUE(within(std::chrono::seconds(15), [&] { return running(marker); }))
          << c.name << ": the statement did not start";
    }
    if (c.end != End::stop) {
      std::int32_t result = 0;
      auto took = timed_select(*server, result);
      EXPECT_EQ(result, 1) << c.name;
      EXPECT_LT(took, kHonestBound) << c.name;
    }
    if (c.end == End::hang_up) endless.close_now();
    if (c.end == End::stop) {
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(server->stop(), 0) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << c.name;
    }
    if (*c.answer_part) {
      std::string a = endless.read_answer(std::chrono::seconds(15));
      EXPECT_NE(a.find(c.answer_part), std::string::npos) << c.name << ": " << a.substr(0, 600);
    }
    EXPECT_TRUE(within(std::chrono::seconds(15), [&] { return !running(marker); }))
        << c.name << ": the database still runs the statement";
    EXPECT_EQ(count("SELECT count(*) FROM sys_log WHERE computername = '" + marker + "'"), 0)
        << c.name << ": the stopped statement's write was kept";
    if (c.end != End::stop) {
      std::int32_t result = 0;
      timed_select(*server, result);
      EXPECT_EQ(result, 1) << c.name << ": the server does not serve after the stop";
    }
  }
}

// Time: failed logins are throttled per account and per address, cheaply.
TEST(AttackTime, FailedLoginsAreThrottled) {
  auto server = server_with("login_free_failures = 3\n");
  const std::string pw = server->password();
  const std::vector<LoginCase> cases = {
      {"first failures", "demo", "wrong", "127.0.0.13", "unknown account or wrong password"},
      {"", "demo", "wrong", "127.0.0.13", "unknown account or wrong password"},
      {"", "demo", "wrong", "127.0.0.13", "unknown account or wrong password"},
      {"account throttled", "demo", "wrong", "127.0.0.14", "too many failed logins"},
      {"even with its password", "demo", pw, "127.0.0.1", "too many failed logins"},
      {"address throttled", "nobody", "x", "127.0.0.13", "too many failed logins"},
      {"other address, other account", "nobody", "x", "127.0.0.15", "unknown account or wrong password"},
  };
  expect_login_cases(*server, cases, "demo", pw);
}

// The memory bomb: a save of five DataWindows, each with 57 pieces that
// inflate to 9,276,500 zero bytes (2.6 GB in all) from 3.5 MB of body.
tns__str_dw memory_bomb(const ServerProcess& server, const std::string& password) {
  tns__str_dw r = make_request(server, true);
  r.istr_config.logpass = password;
  n_zlib z;
  std::optional<platform::blob> zeros;
  EXPECT_TRUE(z.of_compress(platform::blob(kPiece, 0), zeros));
  std::optional<platform::blob> syntax;
  const std::string text = syslog_syntax();
  EXPECT_TRUE(z.of_compress(text, syntax));
  std::vector<platform::blob>* pieces[5] = {&r.ib_returns, &r.ib_returns1, &r.ib_returns2, &r.ib_returns3,
                                            &r.ib_returns4};
  std::vector<std::int32_t>* sizes[5] = {&r.ii_returns, &r.ii_returns1, &r.ii_returns2, &r.ii_returns3, &r.ii_returns4};
  for (int k = 0; k < 5; ++k) {
    r.ib_syntaxs.push_back(*syntax);
    r.il_syntaxlens.push_back(static_cast<std::int32_t>(platform::len(text)));
    pieces[k]->assign(57, *zeros);
    sizes[k]->assign(57, static_cast<std::int32_t>(kPiece));
  }
  return r;
}

// Memory: what a request may make the server allocate is bounded before
// anything is allocated, by the login first.
TEST(AttackMemory, BombOfThreeSavesStaysSmall) {
  ServerProcess server;
  struct Case {
    const char* name;
    std::string password;
    std::string answer_part;
  };
  const std::vector<Case> cases = {
      {"without a login", "wrong", "login failed"},
      {"with the login", server.password(), "declare more than"},
  };
  for (const auto& c : cases) {
    std::string env = wire::encode_request(wire::Operation::of_updatendw, memory_bomb(server, c.password));
    ASSERT_GT(env.size(), 3'000'000u);
    std::vector<RawConnection> bombs;
    for (int i = 0; i < 3; ++i) {
      bombs.emplace_back(server.port(), "127.0.0." + std::to_string(20 + i));
      bombs.back().send(http_request(post_head(env.size()), env));
    }
    for (auto& b : bombs) {
      std::string a = b.read_answer(std::chrono::seconds(20));
      EXPECT_EQ(http_status(a), 200) << c.name;
      EXPECT_NE(a.find(c.answer_part), std::string::npos) << c.name << ": " << a.substr(0, 300);
    }
  }
  const std::size_t peak = peak_rss(server.pid());
  ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peak >> 20));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakBound) << "peak resident memory " << (peak >> 20) << " MB";
  std::int32_t result = 0;
  timed_select(server, result);
  EXPECT_EQ(result, 1);
}

// Memory: answers are bounded by a setting; bodies that only declare a size
// reserve nothing.
TEST(AttackMemory, AnswersAndDeclaredBodiesAreBounded) {
  auto server = server_with("max_answer_bytes = 1000000\n");
  platform::ScopedMessageBoxRecorder recorder;
  CheckedProxy proxy(server->port());
  tns__str_dw fill = make_request(*server, true);
  fill.is_sql =
      "insert into sys_log(computername, opercontent) values('big', zeroblob(3000000)); "
      "insert into sys_log(computername, opercontent) "
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 40000) "
      "select 'many', printf('%.40c', 'x') from n";
  ASSERT_EQ(proxy.of_executesql(fill).value(), 1) << fill.is_return;
  struct Case {
    const char* name;
    wire::Operation op;
    std::string table, column, filter;
    std::int32_t column_select;
  };
  const std::vector<Case> cases = {
      {"blob", wire::Operation::of_selectblob, "sys_log", "opercontent", "computername = 'big'", 0},
      {"column select", wire::Operation::of_select, "sys_log", "opercontent", "computername = 'many'", 1},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server, true);
    r.is_sql = c.table;
    r.is_filter = c.filter;
    if (c.op == wire::Operation::of_selectblob) {
      r.is_syntax = c.column;
      EXPECT_EQ(proxy.of_selectblob(r), -1) << c.name;
    } else {
      r.is_returns = {c.column};
      r.ii_return = 1;
      EXPECT_EQ(proxy.of_select(r), -1) << c.name;
    }
    EXPECT_NE(r.is_return.find("larger than 1000000 bytes"), std::string::npos) << c.name << ": " << r.is_return;
  }
  tns__str_dw all = make_request(*server, true);
  all.is_sql = "select * from sys_log";
  EXPECT_EQ(proxy.of_executesql(all).value(), -1);
  EXPECT_NE(all.is_return.find("larger than 1000000 bytes"), std::string::npos) << all.is_return;
  // Sixteen connections that declare 512 MB bodies and send a few bytes.
  const std::size_t before = peak_rss(server->pid());
  std::vector<RawConnection> liars;
  for (int i = 0; i < 16; ++i) {
    liars.emplace_back(server->port(), "127.0.0.30");
    liars.back().send(http_request(post_head(512u << 20), "<soap:Envelope"));
  }
  std::int32_t result = 0;
  timed_select(*server, result);
  EXPECT_EQ(result, 1);
  EXPECT_LT(peak_rss(server->pid()), before + (64u << 20));
}

// The database file checked by SQLite, and the rows of one computer name.
std::pair<std::string, long> inspect(const std::filesystem::path& db_path, const std::string& computer) {
  sqlite3* db = nullptr;
  std::string check = "cannot open";
  long rows = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      check = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    std::string q = "SELECT COUNT(*) FROM SYS_LOG WHERE COMPUTERNAME = '" + computer + "'";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      rows = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return {check, rows};
}

// The request of a save of `rows` new SYS_LOG rows.
tns__str_dw big_save(const ServerProcess& server, const std::string& computer, long rows) {
  datawindow::DataStore ds;
  EXPECT_EQ(ds.Create(syslog_syntax()), 1);
  for (long i = 0; i < rows; ++i) {
    long row = ds.InsertRow(0);
    ds.SetItem(row, "userid", datawindow::Value(static_cast<long>(i % 4 + 1)));
    ds.SetItem(row, "computername", datawindow::Value(computer));
  }
  tns__str_dw r = make_request(server, true);
  pack_syntax(r, ds.Describe("datawindow.syntax"));
  platform::blob changes;
  EXPECT_GE(ds.GetChanges(changes), 0);
  pack_payload(r, changes);
  return r;
}

std::uintmax_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Durability: a save cut short by SIGKILL, or by a full disk, leaves the
// database intact and the save all or nothing.
TEST(Durability, KilledServerLeavesTheSaveAllOrNothing) {
  constexpr long kRows = 400'000;
  auto server = std::make_unique<ServerProcess>();
  const auto db = server->data_dir() / "demo.db";
  const auto wal = server->data_dir() / "demo.db-wal";
  tns__str_dw r = big_save(*server, "killed", kRows);
  std::string env = wire::encode_request(wire::Operation::of_update, r);
  RawConnection c(server->port());
  const std::uintmax_t wal_before = size_or_zero(wal);
  c.send(http_request(post_head(env.size()), env));
  // Kill it once the save is writing.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (size_or_zero(wal) < wal_before + (1u << 20) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server->stop(SIGKILL);
  auto [check, rows] = inspect(db, "killed");
  EXPECT_EQ(check, "ok");
  EXPECT_TRUE(rows == 0 || rows == kRows) << rows << " of " << kRows << " rows were kept";
}

TEST(Durability, FullDiskFailsTheSaveAndTheServerGoesOn) {
  constexpr long kRows = 100'000;
  ServerProcess server;
  const auto dir = server.data_dir();
  platform::ScopedMessageBoxRecorder recorder;
  CheckedProxy proxy(server.port());
  tns__str_dw r = big_save(server, "full", kRows);
  // The files may grow by 256 KB at most: far less than the save needs.
  const rlim_t room = std::max(size_or_zero(dir / "demo.db"), size_or_zero(dir / "demo.db-wal")) + (256u << 10);
  rlimit tight{room, RLIM_INFINITY};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_FSIZE, &tight, nullptr), 0);
  tns__str_dw answer = r;
  proxy.of_update(answer);
  EXPECT_EQ(answer.ii_return, -1);
  EXPECT_NE(answer.is_return.find("nothing was saved"), std::string::npos) << answer.is_return;
  rlimit open{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_FSIZE, &open, nullptr), 0) << std::strerror(errno);
  auto [check, rows] = inspect(dir / "demo.db", "full");
  EXPECT_EQ(check, "ok");
  EXPECT_EQ(rows, 0);
  // With room again the same save goes through, whole.
  proxy.of_update(r);
  EXPECT_EQ(r.ii_return, 1) << r.is_return;
  EXPECT_EQ(inspect(dir / "demo.db", "full").second, kRows);
}

}  // namespace
