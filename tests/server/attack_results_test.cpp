// The data server against requests whose results are far larger than its
// memory: huge PostgreSQL results, results beyond the row limit, several
// large answers at once and huge SQLite values. Each runs against the real
// server process (and the real test cluster) and checks that the server's
// peak resident memory stays below its memory budget plus a margin, that its
// memory goes back near its idle level afterwards, and that honest clients
// are served meanwhile.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "attack_support.h"
#include "e2e_support.h"
#include "server_fixture.h"
#include "support/pg_cluster.h"
#include "wire/soap_codec.h"

using wire::tns__str_dw;

using namespace quilltest;

namespace {

#ifdef QUILL_TEST_ASAN
// AddressSanitizer keeps freed memory in quarantine (256 MB) and adds its
// shadow; its requests are also several times slower.
constexpr std::size_t kMargin = 700u << 20;
constexpr std::chrono::milliseconds kHonestBound{8000};
#else
constexpr std::size_t kMargin = 100u << 20;
constexpr std::chrono::milliseconds kHonestBound{2000};
#endif
// How far above its idle level the server's memory may stay after an answer.
constexpr std::size_t kIdleMargin = kMargin;

constexpr std::size_t kBudget = 256u << 20;

// A server on a new PostgreSQL demo database with a memory budget of kBudget.
std::unique_ptr<ServerProcess> postgres_server(const std::string& settings = "") {
  auto server =
      server_with("memory_budget_bytes = " + std::to_string(kBudget) + "\n" + settings, postgres_server_args());
  server->use_database(new_postgres_demo_database());
  return server;
}

// An honest row select from `from`; the time it took.
std::chrono::milliseconds timed_select(const ServerProcess& server, std::int32_t& result,
                                       const std::string& from = "127.0.0.2") {
  tns__str_dw r = make_request(server, true);
  r.is_sql = "sys_user";
  r.is_returns = {"count(*)"};
  r.il_syntaxlen = 1;
  auto t0 = std::chrono::steady_clock::now();
  result = record_call(server, wire::Operation::of_select, r, from).result.value_or(-3);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// The server's resident memory at rest, once it has settled.
std::size_t settled_rss(const ServerProcess& server) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return current_rss(server.pid());
}

// True when the server's resident memory comes back below `idle` plus
// kIdleMargin (within a few seconds: the last answer may still be being
// written, its memory given back after); the last figure read goes to `now`.
bool back_near_idle(const ServerProcess& server, std::size_t idle, std::size_t& now) {
  for (int i = 0; i < 50; ++i) {
    now = current_rss(server.pid());
    if (now < idle + kIdleMargin) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Serves honest selects from another address while it lives; each must be
// answered 1 within kHonestBound.
class HonestClient {
 public:
  explicit HonestClient(const ServerProcess& server)
      : thread_([this, &server] {
          while (!stop_) {
            std::int32_t result = 0;
            auto took = timed_select(server, result);
            ++served_;
            if (result != 1 || took > kHonestBound) {
              std::lock_guard<std::mutex> lock(mu_);
              if (bad_++ == 0)
                first_bad_ = "result " + std::to_string(result) + " after " + std::to_string(took.count()) + " ms";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~HonestClient() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int served() const { return served_; }
  int bad() const { return bad_; }
  // The first honest select that went wrong.
  std::string first_bad() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_bad_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0}, bad_{0};
  std::mutex mu_;
  std::string first_bad_;
  std::thread thread_;
};

// Whether a backend of `database` still runs a statement holding `marker`.
bool database_runs(const std::string& database, const std::string& marker) {
  auto rows = quilltest::test_cluster().query(
      database,
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%" +
          marker + "%'");
  return rows.empty() || !rows[0][0] || *rows[0][0] != "0";
}

// PostgreSQL: one row of a result of 3 M rows of 1,000 bytes (3 GB) is
// answered without the result being held, and the rest of the result is not
// computed on.
TEST(AttackResultsPostgres, RowOfAHugeResultIsAnsweredAlone) {
  auto server = postgres_server();
  const std::size_t idle = settled_rss(*server);
  struct Case {
    const char* name;
    std::int32_t row;
  };
  const std::vector<Case> cases = {{"row 1", 1}, {"row 2500", 2500}};
  for (const auto& c : cases) {
    HonestClient honest(*server);
    tns__str_dw r = make_request(*server, true);
    r.is_sql = "generate_series(1, 3000000) AS g(i)";
    r.is_returns = {"i", "repeat(chr(65 + i % 26), 1000) AS huge_row_marker"};
    r.il_syntaxlen = c.row;
    auto a = record_call(*server, wire::Operation::of_select, r);
    ASSERT_EQ(a.result, 1) << c.name << ": " << a.record.is_return;
    ASSERT_EQ(a.record.is_returns.size(), 2u) << c.name;
    EXPECT_EQ(a.record.is_returns[0], std::to_string(c.row)) << c.name;
    EXPECT_EQ(a.record.is_returns[1], std::string(1000, static_cast<char>('A' + c.row % 26))) << c.name;
    EXPECT_TRUE(
        within(std::chrono::seconds(15), [&] { return !database_runs(server->config().database, "huge_row_marker"); }))
        << c.name << ": the database still computes the result";
    honest.finish();
    EXPECT_GT(honest.served(), 0) << c.name;
    EXPECT_EQ(honest.bad(), 0) << honest.first_bad() << ", " << c.name;
  }
  const std::size_t peak = peak_rss(server->pid());
  ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peak >> 20));
  EXPECT_LT(peak, kBudget + kMargin) << "peak resident memory " << (peak >> 20) << " MB";
  {
    std::size_t now = 0;
    EXPECT_TRUE(back_near_idle(*server, idle, now))
        << "resident memory " << (now >> 20) << " MB, idle " << (idle >> 20) << " MB";
  }
}

// PostgreSQL: a result whose rows keep coming still stops at the request's
// deadline, and the database stops computing it.
TEST(AttackResultsPostgres, RowsReadPastTheDeadlineStop) {
  auto server = postgres_server("request_timeout_ms = 300\n");
  tns__str_dw r = make_request(*server, true);
  r.is_sql = "generate_series(1, 30000000) AS g(i)";
  r.is_returns = {"i", "'deadline_marker'"};
  r.il_syntaxlen = 29000000;
  auto a = record_call(*server, wire::Operation::of_select, r);
  EXPECT_EQ(a.result, -1);
  EXPECT_NE(a.record.is_return.find("time limit of 300 ms"), std::string::npos) << a.record.is_return;
  EXPECT_TRUE(within(std::chrono::seconds(15), [&] {
    return !database_runs(server->config().database, "deadline_marker");
  })) << "the database still computes the result";
  std::int32_t result = 0;
  timed_select(*server, result);
  EXPECT_EQ(result, 1);
}

// PostgreSQL: results of 8 M rows are refused by the row limit while they
// are read, in every service that reads rows, so a refused request never
// holds more than the limit's worth.
TEST(AttackResultsPostgres, ResultsBeyondTheRowLimitAreRefusedWhileRead) {
  auto server = postgres_server();
  quilltest::test_cluster().query(server->config().database,
                                  "CREATE FUNCTION many_rows(n integer) RETURNS TABLE(i integer) "
                                  "LANGUAGE sql AS 'SELECT generate_series(1, n)'");
  std::int32_t warm = 0;
  timed_select(*server, warm);
  ASSERT_EQ(warm, 1);
  const std::size_t idle = settled_rss(*server);
  struct Case {
    const char* name;
    wire::Operation op;
    std::function<void(tns__str_dw&)> fill;
  };
  const std::vector<Case> cases = {
      {"of_executesql", wire::Operation::of_executesql,
       [](tns__str_dw& r) { r.is_sql = "select i from generate_series(1, 8000000) as g(i)"; }},
      {"of_select of a column", wire::Operation::of_select,
       [](tns__str_dw& r) {
         r.is_sql = "generate_series(1, 8000000) AS g(i)";
         r.is_returns = {"i"};
         r.ii_return = 1;
       }},
      {"of_excuteproc mode 3", wire::Operation::of_excuteproc,
       [](tns__str_dw& r) {
         r.is_sql = "many_rows(8000000)";
         r.ii_return = 3;
       }},
  };
  for (const auto& c : cases) {
    HonestClient honest(*server);
    tns__str_dw r = make_request(*server, true);
    c.fill(r);
    auto a = record_call(*server, c.op, r);
    EXPECT_EQ(a.result, -1) << c.name;
    EXPECT_NE(a.record.is_return.find("more than 2000000 rows"), std::string::npos)
        << c.name << ": " << a.record.is_return;
    honest.finish();
    EXPECT_GT(honest.served(), 0) << c.name;
    EXPECT_EQ(honest.bad(), 0) << honest.first_bad() << ", " << c.name;
    {
      std::size_t now = 0;
      EXPECT_TRUE(back_near_idle(*server, idle, now))
          << "resident memory " << (now >> 20) << " MB, idle " << (idle >> 20) << " MB, " << c.name
          << ": the memory was not given back";
    }
  }
  const std::size_t peak = peak_rss(server->pid());
  ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peak >> 20));
  EXPECT_LT(peak, kBudget + kMargin) << "peak resident memory " << (peak >> 20) << " MB";
}

// PostgreSQL: four requests of 800 k rows at once take their answers' memory
// from the budget: each is answered whole or refused as busy, never beyond
// the budget, and at least one is answered.
TEST(AttackResultsPostgres, ConcurrentLargeResultsShareTheBudget) {
  auto server = postgres_server("budget_wait_ms = 20000\n");
  std::int32_t warm = 0;
  timed_select(*server, warm);
  ASSERT_EQ(warm, 1);
  const std::size_t idle = settled_rss(*server);
  for (bool compressed : {true, false}) {
    HonestClient honest(*server);
    std::vector<wire::RecordResponse> answers(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        tns__str_dw r = make_request(*server, compressed);
        r.is_sql = "select i, repeat('x', 40) as filler from generate_series(1, 800000) as g(i)";
        answers[static_cast<std::size_t>(i)] =
            record_call(*server, wire::Operation::of_executesql, r, "127.0.0." + std::to_string(30 + i));
      });
    }
    for (auto& t : threads) t.join();
    honest.finish();
    int answered = 0;
    for (auto& a : answers) {
      if (a.result == 1) {
        ++answered;
        datawindow::DataStore ds;
        ASSERT_EQ(ds.SetFullState(unpack_payload(a.record)), 1);
        EXPECT_EQ(ds.RowCount(), 800000);
        EXPECT_EQ(ds.GetItem(800000, 1).to_text(), "800000");
      } else {
        EXPECT_EQ(a.result, -1) << a.record.is_return;
        EXPECT_NE(a.record.is_return.find("the server is busy"), std::string::npos) << a.record.is_return;
      }
    }
    EXPECT_GE(answered, 1) << "compressed " << compressed;
    EXPECT_GT(honest.served(), 0);
    EXPECT_EQ(honest.bad(), 0) << honest.first_bad();
    {
      std::size_t now = 0;
      EXPECT_TRUE(back_near_idle(*server, idle, now))
          << "resident memory " << (now >> 20) << " MB, idle " << (idle >> 20) << " MB"
          << "compressed " << compressed;
    }
  }
  const std::size_t peak = peak_rss(server->pid());
  ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peak >> 20));
  EXPECT_LT(peak, kBudget + kMargin) << "peak resident memory " << (peak >> 20) << " MB";
}

// SQLite: a value beyond what the server may answer or take in is refused
// before it is copied (SQLite itself refuses to hold one beyond the largest
// the server handles), in every service that reads values, and cannot be
// written by dynamic SQL either.
TEST(AttackResultsSqlite, HugeValuesAreRefusedBeforeTheyAreCopied) {
  constexpr std::size_t kAnswerLimit = 8u << 20;
  constexpr std::size_t kPayloadLimit = 16u << 20;
  auto server = server_with("memory_budget_bytes = " + std::to_string(kBudget) +
                            "\nmax_answer_bytes = " + std::to_string(kAnswerLimit) +
                            "\nmax_payload_bytes = " + std::to_string(kPayloadLimit) + "\n");
  // Values stored in the file by another program: one beyond every limit,
  // one beyond the answer limit only.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server->data_dir() / "demo.db").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db,
                           "insert into sys_log(computername, opercontent) values('huge', zeroblob(200000000)); "
                           "insert into sys_log(computername, opercontent) values('large', zeroblob(12000000));",
                           nullptr, nullptr, &err),
              SQLITE_OK)
        << (err ? err : "");
    sqlite3_close(db);
  }
  std::int32_t warm = 0;
  timed_select(*server, warm);
  ASSERT_EQ(warm, 1);
  const std::size_t idle = settled_rss(*server);
  struct Case {
    const char* name;
    wire::Operation op;
    std::function<void(tns__str_dw&)> fill;
  };
  std::vector<Case> cases;
  for (const std::string which : {"huge", "large"}) {
    const std::string filter = "computername = '" + which + "'";
    cases.push_back({"of_selectblob", wire::Operation::of_selectblob, [=](tns__str_dw& r) {
                       r.is_sql = "sys_log";
                       r.is_syntax = "opercontent";
                       r.is_filter = filter;
                     }});
    cases.push_back({"of_select of a row", wire::Operation::of_select, [=](tns__str_dw& r) {
                       r.is_sql = "sys_log";
                       r.is_returns = {"id", "opercontent"};
                       r.is_filter = filter;
                       r.il_syntaxlen = 1;
                     }});
    cases.push_back({"of_select of a column", wire::Operation::of_select, [=](tns__str_dw& r) {
                       r.is_sql = "sys_log";
                       r.is_returns = {"opercontent"};
                       r.is_filter = filter;
                       r.ii_return = 1;
                     }});
    cases.push_back({"of_executesql", wire::Operation::of_executesql,
                     [=](tns__str_dw& r) { r.is_sql = "select opercontent from sys_log where " + filter; }});
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    const bool huge = k < cases.size() / 2;
    HonestClient honest(*server);
    tns__str_dw r = make_request(*server, true);
    c.fill(r);
    auto a = record_call(*server, c.op, r);
    EXPECT_EQ(a.result, -1) << c.name << (huge ? " huge" : " large");
    const char* reason = huge ? "too big" : "larger than 8388608 bytes";
    EXPECT_NE(a.record.is_return.find(reason), std::string::npos)
        << c.name << (huge ? " huge: " : " large: ") << a.record.is_return;
    honest.finish();
    EXPECT_EQ(honest.bad(), 0) << honest.first_bad() << ", " << c.name;
  }
  // Writing such a value is refused as well.
  tns__str_dw w = make_request(*server, true);
  w.is_sql = "update sys_log set opercontent = zeroblob(100000000) where computername = 'large'";
  auto a = record_call(*server, wire::Operation::of_executesql, w);
  EXPECT_EQ(a.result, -1);
  EXPECT_NE(a.record.is_return.find("too big"), std::string::npos) << a.record.is_return;
  // A value within the limits is answered.
  tns__str_dw small = make_request(*server, true);
  small.is_sql = "select length(opercontent) from sys_log where computername = 'huge'";
  a = record_call(*server, wire::Operation::of_executesql, small);
  EXPECT_EQ(a.result, 1) << a.record.is_return;
  const std::size_t peak = peak_rss(server->pid());
  ::testing::Test::RecordProperty("peak_rss_mb", std::to_string(peak >> 20));
  EXPECT_LT(peak, kBudget + kMargin) << "peak resident memory " << (peak >> 20) << " MB";
  {
    std::size_t now = 0;
    EXPECT_TRUE(back_near_idle(*server, idle, now))
        << "resident memory " << (now >> 20) << " MB, idle " << (idle >> 20) << " MB";
  }
}

}  // namespace
