// The data server against hostile clients: each table replays one class of
// attack (SQL, names, payload, HTTP, time, memory) against the real server
// process on 127.0.0.1 and checks that the server refuses it soundly and goes
// on serving honest clients.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "attack_support.h"
#include "e2e_support.h"
#include "wire/soap_codec.h"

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

}  // namespace
