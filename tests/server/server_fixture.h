// The shared fixture of the end-to-end suites: the real data server process
// on 127.0.0.1 (port 0) with the demo database on one backend, the test's
// parameter.
//
// SQLite: the server's own demo setup in a temporary data folder.
// PostgreSQL: the test binary's own cluster (support/pg_cluster.h) and a fresh
// database holding the demo schema and rows; the requests log in with the
// cluster's test role, and the database checks that login.
//
// A suite derives from BackendServerTest and is instantiated with
//   INSTANTIATE_TEST_SUITE_P(Backends, MySuite, all_backends(), backend_case_name);
// (or sqlite_only() for tests of what only SQLite has). Each backend's server
// is started on first use and shared by the suites of one test binary; tests
// work on rows of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "server/postgres_demo.h"
#include "support/pg_cluster.h"

namespace quilltest {

enum class Db { sqlite, postgres };

inline const char* backend_name(Db db) { return db == Db::sqlite ? "SQLite" : "PostgreSQL"; }
inline std::string backend_case_name(const ::testing::TestParamInfo<Db>& info) { return backend_name(info.param); }
// The parameter as gtest prints it in test names and messages.
inline void PrintTo(Db db, std::ostream* os) { *os << backend_name(db); }

inline auto all_backends() { return ::testing::Values(Db::sqlite, Db::postgres); }
inline auto sqlite_only() { return ::testing::Values(Db::sqlite); }
inline auto postgres_only() { return ::testing::Values(Db::postgres); }

// The demo database of a new PostgreSQL server: a fresh database of the test
// cluster with the demo schema and rows, made by the test role.
inline ServerProcess::Database new_postgres_demo_database() {
  quilltest::PgCluster& cluster = quilltest::test_cluster();
  std::string name = cluster.create_database();
  cluster.psql(name, "SET ROLE " + cluster.user() + ";\n" + server::postgres_demo_script());
  return {"POSTGRESQL", cluster.server(), name, cluster.user(), cluster.password()};
}

// The command-line arguments that let a server reach the test cluster.
inline std::vector<std::string> postgres_server_args() {
  return {"--postgres-servers", quilltest::test_cluster().server()};
}

// A new server process on `db`; on PostgreSQL on `database` (a new demo
// database when not given). `extra` are more command-line arguments.
inline std::unique_ptr<ServerProcess> start_server(Db db, std::vector<std::string> extra = {},
                                                   std::optional<ServerProcess::Database> database = {}) {
  if (db == Db::sqlite) return std::make_unique<ServerProcess>(std::move(extra));
  if (!database) database = new_postgres_demo_database();
  for (auto& a : postgres_server_args()) extra.push_back(a);
  auto server = std::make_unique<ServerProcess>(std::move(extra));
  server->use_database(*database);
  return server;
}

// The server of `db` shared by the suites of this test binary.
inline ServerProcess& shared_server(Db db) {
  static std::map<Db, std::unique_ptr<ServerProcess>> servers;
  auto& s = servers[db];
  if (!s) s = start_server(db);
  return *s;
}

// A System.ini for the client with the settings of `server`'s database: the
// one the server's demo setup wrote (SQLite), or one written beside it.
inline std::filesystem::path system_ini(const ServerProcess& server) {
  wire::tns__str_config c = server.config();
  if (c.dbtype == "SQLITE") return server.data_dir() / "System.ini";
  std::filesystem::path p = server.data_dir() / ("System." + c.database + ".ini");
  if (!std::filesystem::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    out << "[Setup]\r\nQuillServer=" << server.address() << "\r\nAccDatabase=database\r\n\r\n[database]\r\n"
        << "DBType=" << c.dbtype << "\r\nDBMS=" << c.dbms << "\r\nServerName=" << c.server
        << "\r\nDatabase=" << c.database << "\r\nLogID=" << c.logid << "\r\nLogPass=" << c.logpass << "\r\nDBParm=\r\n";
  }
  return p;
}

class BackendServerTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    server_ = &shared_server(GetParam());
    recorder_ = std::make_unique<platform::ScopedMessageBoxRecorder>();
    proxy_ = make_proxy(*server_);
  }

  bool on_postgres() const { return GetParam() == Db::postgres; }
  // The database's type name of a blob column.
  const char* blob_type() const { return on_postgres() ? "bytea" : "blob"; }
  // The part of a database error text that the test looks for, as the
  // test's backend words it (SQLite's text given).
  std::string db_text(const std::string& sqlite_text) const {
    if (!on_postgres()) return sqlite_text;
    static const std::map<std::string, std::string> postgres = {
        {"no such table", "does not exist"},
        {"no such column", "does not exist"},
        {"UNIQUE constraint failed", "duplicate key value violates unique constraint"},
        {"NOT NULL constraint failed", "violates not-null constraint"},
    };
    for (const auto& [sqlite, pg] : postgres) {
      if (sqlite_text.rfind(sqlite, 0) == 0) return pg;
    }
    return sqlite_text;
  }

  // A count through of_select (row select of COUNT(*)).
  long count(const std::string& table, const std::string& cond) {
    wire::tns__str_dw r = make_request(*server_, true);
    r.is_sql = table;
    r.is_returns = {"count(*)"};
    r.is_filter = cond;
    r.il_syntaxlen = 1;
    EXPECT_EQ(proxy_.of_select(r), 1) << r.is_return;
    return r.is_returns.empty() ? -1 : std::atol(r.is_returns[0].c_str());
  }

  // Dynamic SQL through of_executesql; returns the result element.
  std::int32_t exec(const std::string& sql, wire::tns__str_dw* answer = nullptr, bool compressed = true) {
    wire::tns__str_dw r = make_request(*server_, compressed);
    r.is_sql = sql;
    std::int32_t result = proxy_.of_executesql(r).value();
    EXPECT_EQ(result, r.ii_return);
    if (answer) *answer = r;
    return result;
  }

  ServerProcess* server_ = nullptr;
  std::unique_ptr<platform::ScopedMessageBoxRecorder> recorder_;
  client::n_quillserversoap proxy_;
};

}  // namespace quilltest
