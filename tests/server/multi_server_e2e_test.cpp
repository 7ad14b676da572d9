// Two data server processes serving one PostgreSQL database at once, as
// behind a load balancer: clients spread over both see one database.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e_support.h"
#include "server_fixture.h"
#include "support/test_support.h"

using client::n_quillserversoap;
using wire::tns__str_dw;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::Value;

namespace {

long rows_in_database(const ServerProcess& server, const std::string& where) {
  auto rows = quilltest::test_cluster().query(server.config().database, "SELECT count(*) FROM sys_log WHERE " + where);
  return rows.empty() || !rows[0][0] ? -1 : std::stol(*rows[0][0]);
}

// 32 clients, each going through both servers by turns, retrieve, insert,
// change, delete and count their own rows: every count through either server
// and the database's own count afterwards are exact.
TEST(TwoServersOnePostgresDatabase, ThirtyTwoClientsExactRowAccounting) {
  ServerProcess::Database db = new_postgres_demo_database();
  std::unique_ptr<ServerProcess> servers[2] = {start_server(Db::postgres, {"--workers", "16"}, db),
                                               start_server(Db::postgres, {"--workers", "16"}, db)};
  constexpr int kThreads = 32;
  constexpr int kRounds = 16;  // each round: a retrieve, a save, a row count, a column select
  std::atomic<int> failures{0};
  std::vector<int> written(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        n_quillserversoap proxies[2] = {make_proxy(*servers[0]), make_proxy(*servers[1])};
        const std::string pc = "multi-" + std::to_string(t);
        const std::string syntax =
            syslog_syntax(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = :pc ORDER BY ID", {{"pc", "string"}});
        for (int round = 0; round < kRounds; ++round) {
          // Retrieve through one server, save through the other, count
          // through the first again.
          const int a = (t + round) % 2, b = 1 - a;
          DataStore ds;
          if (retrieve_into(proxies[a], *servers[a], syntax, ds, round % 2 == 0, {arg_string(pc)}) != written[t]) {
            ++failures;
          }
          for (int i = 0; i < 3; ++i) {
            long row = ds.InsertRow(0);
            ds.SetItem(row, "computername", Value(pc));
            ds.SetItem(row, "userid", Value(round));
          }
          if (written[t] >= 2 && round % 3 == 2) {
            ds.SetItem(1, "operaction", Value("r" + std::to_string(round)));
            ds.DeleteRow(2);
            written[t] -= 1;
          }
          tns__str_dw answer;
          if (save(proxies[b], *servers[b], ds, round % 2 == 1, &answer) != 1) {
            ++failures;
            ADD_FAILURE() << answer.is_return << answer.is_sqlca_err;
          }
          written[t] += 3;
          tns__str_dw c = make_request(*servers[a], true);
          c.is_sql = "sys_log";
          c.is_returns = {"count(*)"};
          c.is_filter = "computername = '" + pc + "'";
          c.il_syntaxlen = 1;
          if (proxies[a].of_select(c) != 1 || c.is_returns.empty() || std::stoi(c.is_returns[0]) != written[t]) {
            ++failures;
          }
          tns__str_dw col = make_request(*servers[b], false);
          col.is_sql = "sys_user";
          col.is_returns = {"name"};
          col.ii_return = 1;
          if (proxies[b].of_select(col) != 1 || col.is_returns.size() != 4) ++failures;
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  long total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rows_in_database(*servers[0], "computername = 'multi-" + std::to_string(t) + "'"), written[t]) << t;
    total += written[t];
  }
  EXPECT_EQ(rows_in_database(*servers[0], "true"), 6 + total) << "the demo rows and exactly the saved ones";
  EXPECT_EQ(servers[0]->stop(), 0);
  EXPECT_EQ(servers[1]->stop(), 0);
}

// An edit saved through one server makes a save of the same row, retrieved
// before that edit, fail through the other server, and nothing of that
// save lands; a row deleted through one server cannot be saved through the
// other either.
TEST(TwoServersOnePostgresDatabase, ConflictingSaveThroughTheOtherServerIsDetected) {
  ServerProcess::Database db = new_postgres_demo_database();
  std::unique_ptr<ServerProcess> a = start_server(Db::postgres, {}, db);
  std::unique_ptr<ServerProcess> b = start_server(Db::postgres, {}, db);
  n_quillserversoap pa = make_proxy(*a), pb = make_proxy(*b);
  quilltest::test_cluster().query(
      db.database,
      "INSERT INTO sys_log(userid, computername, operaction) VALUES (1, 'conflict', 'first'), "
      "(2, 'conflict', 'second')");
  datawindow::DataWindowObject o =
      syslog_object(std::string(kSyslogSelect) + " WHERE COMPUTERNAME = 'conflict' ORDER BY ID");
  o.table.update_where = datawindow::UpdateWhere::KeyAndUpdatable;
  const std::string syntax = datawindow::write_syntax(o);

  DataStore through_a, through_b;
  ASSERT_EQ(retrieve_into(pa, *a, syntax, through_a), 2);
  ASSERT_EQ(retrieve_into(pb, *b, syntax, through_b), 2);
  ASSERT_EQ(through_b.SetItem(1, "operaction", Value("edited through b")), 1);
  tns__str_dw answer;
  ASSERT_EQ(save(pb, *b, through_b, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;

  // Server a's client still holds the row as it was: its save fails whole.
  ASSERT_EQ(through_a.SetItem(1, "operaction", Value("edited through a")), 1);
  long added = through_a.InsertRow(0);
  through_a.SetItem(added, "computername", Value("conflict"));
  EXPECT_EQ(save(pa, *a, through_a, false, &answer), -1);
  EXPECT_NE(answer.is_return.find("update of row 1"), std::string::npos) << answer.is_return;
  EXPECT_NE(answer.is_sqlca_err.find("changed or deleted"), std::string::npos) << answer.is_sqlca_err;
  auto rows = quilltest::test_cluster().query(
      db.database, "SELECT operaction FROM sys_log WHERE computername = 'conflict' ORDER BY id");
  EXPECT_EQ(rows, (quilltest::PgCluster::Rows{{std::string("edited through b")}, {std::string("second")}}));

  // A row deleted through a, then changed through b's older copy.
  DataStore fresh;
  ASSERT_EQ(retrieve_into(pa, *a, syntax, fresh), 2);
  ASSERT_EQ(fresh.DeleteRow(2), 1);
  ASSERT_EQ(save(pa, *a, fresh, true, &answer), 1) << answer.is_return << answer.is_sqlca_err;
  ASSERT_EQ(through_b.SetItem(2, "operaction", Value("too late")), 1);
  EXPECT_EQ(save(pb, *b, through_b, true, &answer), -1);
  EXPECT_NE(answer.is_sqlca_err.find("changed or deleted"), std::string::npos) << answer.is_sqlca_err;
  EXPECT_EQ(rows_in_database(*a, "computername = 'conflict'"), 1);
  EXPECT_EQ(a->stop(), 0);
  EXPECT_EQ(b->stop(), 0);
}

}  // namespace

namespace {

// The server makes the demo tables and rows in a PostgreSQL database of the
// login's own, once: a second run fails and changes nothing.
TEST(PostgresDemoSetup, ServerCreatesTheDemoTablesOnce) {
  quilltest::PgCluster& cluster = quilltest::test_cluster();
  const std::string database = cluster.create_database();
  const std::string command = "printf '%s\\n' " + quilltest::shell_quote(cluster.password()) + " | " +
                              quilltest::shell_quote(quilltest::server_binary()) + " --postgres-demo " + database +
                              " --postgres-login " + cluster.user() + " --postgres-servers " + cluster.server();
  quilltest::RunResult first = quilltest::run_command(command);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(cluster.query(database, "SELECT count(*) FROM sys_log"), (quilltest::PgCluster::Rows{{std::string("6")}}));
  EXPECT_EQ(cluster.query(database, "SELECT name FROM sys_user WHERE code = 'admin'"),
            (quilltest::PgCluster::Rows{{std::string("管理员")}}));
  quilltest::RunResult again = quilltest::run_command(command);
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find(cluster.password()), std::string::npos);
  EXPECT_EQ(cluster.query(database, "SELECT count(*) FROM sys_log"), (quilltest::PgCluster::Rows{{std::string("6")}}));
  // A wrong password: the database refuses the login.
  quilltest::RunResult wrong = quilltest::run_command(
      "printf 'wrong\\n' | " + quilltest::shell_quote(quilltest::server_binary()) + " --postgres-demo " + database +
      " --postgres-login " + cluster.user() + " --postgres-servers " + cluster.server());
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("password authentication failed"), std::string::npos) << wrong.output;
}

}  // namespace
