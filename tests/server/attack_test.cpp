// The data server against hostile clients: each table replays one class of
// attack (SQL, names, payload, HTTP, time, memory) against the real server
// process on 127.0.0.1 and checks that the server refuses it soundly and goes
// on serving honest clients.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "attack_support.h"
#include "client/wire/soap_codec.h"
#include "e2e_support.h"

using namespace quill::test;
namespace wire = quill::wire;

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
    proxy_ = make_proxy(*server_);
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
  n_quillserversoap proxy_;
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

std::string post_head(std::size_t length, const std::string& extra = "",
                      const std::string& type = "text/xml; charset=utf-8") {
  std::string h = "POST /Varo_QuillServer/n_quillserver.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  if (length != std::string::npos) h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += extra;
  if (!h.empty() && h.back() == '\n') h.resize(h.size() - 2);
  return h;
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
      {"length and chunked",
       http_request(post_head(env.size(), "Transfer-Encoding: chunked\r\n"), "0\r\n\r\n"), 400, "bad request"},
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
                    "Content-Length: " + n, env), 400, "escapes"},
      {"other query",
       http_request("POST /Varo_QuillServer/n_quillserver.asmx?x=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                    "Content-Length: " + n, env), 400, "query"},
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

// HTTP: the WSDL's address is the server's own, whatever Host says.
TEST_F(AttackTest, WsdlAddressIsNotTakenFromTheRequest) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port()) + "/Varo_QuillServer/n_quillserver.asmx";
  for (const std::string head : {"GET /Varo_QuillServer/n_quillserver.asmx?WSDL HTTP/1.1\r\nHost: evil.example:81",
                                 "GET /Varo_QuillServer/n_quillserver.asmx?WSDL HTTP/1.0"}) {
    std::string a = round_trip(*server_, http_request(head));
    EXPECT_EQ(http_status(a), 200) << head;
    EXPECT_NE(a.find("location=\"" + own + "\""), std::string::npos) << head << ": " << a.substr(a.find("address"), 200);
    EXPECT_EQ(a.find("evil"), std::string::npos);
  }
}

}  // namespace
