// The retrieve and save benchmarks on PostgreSQL, in one run against the
// same work done straight through libpq on the same database:
// - of_retrieve of 100,000 SYS_LOG rows end to end (proxy, HTTP, server,
//   libpq, full state, compressed pieces, the client's unpacking; and with
//   SetFullState into a DataStore) against the same SELECT read with PQexec;
// - update(datawindow) of 10,000 new SYS_LOG rows end to end (change blob,
//   pieces, HTTP, the server's transaction) against the same rows inserted
//   with one prepared INSERT in one transaction, one row at a time, and
//   with libpq's pipeline mode (each row giving back its id, as the save's
//   rows do).
// The database is the test cluster's (tests/support/pg_cluster.h). The
// reporter prints the ratios of the medians and their ranges.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>

#include <cstdlib>
#include <memory>

#include "bench/e2e_runs.h"
#include "bench/ratios.h"
#include "bench/syslog_rows.h"
#include "client/n_quillclient.h"
#include "datawindow/datawindow.h"
#include "e2e_support.h"
#include "server_fixture.h"

using client::n_quillclient;

using namespace quilltest;

namespace {

constexpr int kRetrieveRows = 100000;
constexpr int kSaveRows = 10000;

ServerProcess& server() {
  // Destroyed at exit, which stops the server (before the cluster).
  static std::unique_ptr<ServerProcess> s = [] {
    auto p = start_server(Db::postgres, {"--workers", "16"});
    quilltest::test_cluster().query(
        p->config().database,
        "INSERT INTO sys_log(userid, computername, functionname, operaction, opercontent) "
        "SELECT i % 4 + 1, 'BENCH-' || (i % 50), 'w_flow_work_new', '打开窗口', '流程工作单 ' || i || ' 的处理记录' "
        "FROM generate_series(1, " +
            std::to_string(kRetrieveRows) + ") AS i; ANALYZE sys_log");
    return p;
  }();
  return *s;
}

PGconn* connect_direct() {
  PGconn* c = PQconnectdb(quilltest::test_cluster().conninfo(server().config().database).c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

const std::string& select_sql() {
  static const std::string sql = std::string(kSyslogSelect) + " WHERE COMPUTERNAME LIKE 'BENCH-%'";
  return sql;
}

void BM_PgRetrieveLibpq(benchmark::State& state) {
  PGconn* c = connect_direct();
  for (auto _ : state) {
    PGresult* r = PQexec(c, select_sql().c_str());
    const int rows = PQntuples(r);
    std::size_t sum = 0;
    for (int i = 0; i < rows; ++i) {
      sum += static_cast<std::size_t>(std::atoll(PQgetvalue(r, i, 0)) + std::atoll(PQgetvalue(r, i, 1)));
      for (int col = 2; col < 7; ++col)
        sum += static_cast<std::size_t>(PQgetlength(r, i, col)) + PQgetvalue(r, i, col)[0];
    }
    PQclear(r);
    if (rows != kRetrieveRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations() * kRetrieveRows);
}

void BM_PgRetrieveEndToEnd(benchmark::State& state) {
  bench::retrieve_end_to_end(state, server(), select_sql(), kRetrieveRows);
}

void BM_PgRetrieveIntoDataStore(benchmark::State& state) {
  bench::retrieve_into_datastore(state, server(), select_sql(), kRetrieveRows);
}

// Removes the saved rows (outside the timing); false when they were not all there.
bool clear_rows(benchmark::State& state, PGconn* c) {
  PGresult* r = PQexec(c, "DELETE FROM sys_log WHERE computername = 'BENCH-SAVE'");
  const long n = std::atol(PQcmdTuples(r));
  PQclear(r);
  if (n == kSaveRows) return true;
  state.SkipWithError(("the database held " + std::to_string(n) + " rows").c_str());
  return false;
}

void BM_PgInsertLibpq(benchmark::State& state) {
  PGconn* c = connect_direct();
  PGconn* admin = connect_direct();
  for (auto _ : state) {
    PQclear(PQexec(c, "BEGIN"));
    PQclear(PQprepare(c, "ins",
                      "INSERT INTO sys_log (userid, computername, functionname, operaction, opercontent, operdate) "
                      "VALUES ($1, $2, $3, $4, $5, $6)",
                      0, nullptr));
    for (int i = 0; i < kSaveRows; ++i) {
      const bench::LogRow v = bench::saved_row(i);
      const std::string user = std::to_string(v.userid);
      const char* values[6] = {user.c_str(),     bench::kSavedComputer, v.function.c_str(),
                               v.action.c_str(), v.content.c_str(),     bench::kSavedWhenText};
      PGresult* r = PQexecPrepared(c, "ins", 6, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
    }
    PQclear(PQexec(c, "DEALLOCATE ins"));
    PQclear(PQexec(c, "COMMIT"));
    state.PauseTiming();
    if (!clear_rows(state, admin)) break;
    state.ResumeTiming();
  }
  PQfinish(c);
  PQfinish(admin);
  state.SetItemsProcessed(state.iterations() * kSaveRows);
}

// The same rows inserted with libpq's pipeline mode, as the data server
// sends a save (128 runs ahead of their outcomes), each giving back its id
// as the save does.
void BM_PgInsertLibpqPipelined(benchmark::State& state) {
  constexpr int kAhead = 128;
  PGconn* c = connect_direct();
  PGconn* admin = connect_direct();
  for (auto _ : state) {
    PQclear(PQexec(c, "BEGIN"));
    PQclear(PQprepare(c, "ins",
                      "INSERT INTO sys_log (userid, computername, functionname, operaction, opercontent, operdate) "
                      "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                      0, nullptr));
    bool ok = PQenterPipelineMode(c) == 1;
    std::size_t ids = 0;
    for (int first = 0; ok && first < kSaveRows; first += kAhead) {
      const int last = std::min(kSaveRows, first + kAhead);
      for (int i = first; ok && i < last; ++i) {
        const bench::LogRow v = bench::saved_row(i);
        const std::string user = std::to_string(v.userid);
        const char* values[6] = {user.c_str(),     bench::kSavedComputer, v.function.c_str(),
                                 v.action.c_str(), v.content.c_str(),     bench::kSavedWhenText};
        ok = PQsendQueryPrepared(c, "ins", 6, values, nullptr, nullptr, 0) == 1;
      }
      ok = ok && PQsendFlushRequest(c) == 1 && PQflush(c) == 0;
      for (int i = first; ok && i < last; ++i) {
        PGresult* r = PQgetResult(c);
        ok = r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        if (ok) ids += static_cast<std::size_t>(std::atoll(PQgetvalue(r, 0, 0)));
        PQclear(r);
        PQclear(PQgetResult(c));  // the null that ends each run's results
      }
    }
    ok = ok && PQpipelineSync(c) == 1;
    PGresult* sync = ok ? PQgetResult(c) : nullptr;
    ok = ok && sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    ok = PQexitPipelineMode(c) == 1 && ok;
    if (!ok) state.SkipWithError(PQerrorMessage(c));
    benchmark::DoNotOptimize(ids);
    PQclear(PQexec(c, "DEALLOCATE ins"));
    PQclear(PQexec(c, "COMMIT"));
    state.PauseTiming();
    if (!clear_rows(state, admin)) break;
    state.ResumeTiming();
  }
  PQfinish(c);
  PQfinish(admin);
  state.SetItemsProcessed(state.iterations() * kSaveRows);
}

void BM_PgUpdateEndToEnd(benchmark::State& state) {
  n_quillclient client(system_ini(server()));
  PGconn* admin = connect_direct();
  bench::update_end_to_end(state, client, kSaveRows, [&] { return clear_rows(state, admin); });
  PQfinish(admin);
}

}  // namespace

BENCHMARK(BM_PgRetrieveLibpq)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgRetrieveEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgRetrieveIntoDataStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgInsertLibpq)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgInsertLibpqPipelined)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgUpdateEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);

int main(int argc, char** argv) {
  bench::register_objects();
  return bench::run_with_ratios(argc, argv,
                                {{"BM_PgRetrieveEndToEnd", "BM_PgRetrieveLibpq"},
                                 {"BM_PgRetrieveIntoDataStore", "BM_PgRetrieveLibpq"},
                                 {"BM_PgUpdateEndToEnd", "BM_PgInsertLibpq"},
                                 {"BM_PgUpdateEndToEnd", "BM_PgInsertLibpqPipelined"}});
}
