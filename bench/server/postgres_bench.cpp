// The retrieve and save benchmarks on PostgreSQL, in one run against the
// same work done straight through libpq on the same database:
// - of_retrieve of 100,000 SYS_LOG rows end to end (proxy, HTTP, server,
//   libpq, full state, compressed pieces, the client's unpacking; and with
//   SetFullState into a DataStore) against the same SELECT read with PQexec;
// - update(datawindow) of 10,000 new SYS_LOG rows end to end (change blob,
//   pieces, HTTP, the server's transaction) against the same rows inserted
//   with one prepared INSERT in one transaction.
// The database is the test cluster's (tests/support/pg_cluster.h). The
// reporter prints the ratios of the medians.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <map>
#include <memory>

#include "client/n_quillclient.h"
#include "console/console_objects.h"
#include "datawindow/datawindow.h"
#include "e2e_support.h"
#include "server_fixture.h"

using client::n_quillclient;
using client::n_quillserversoap;
using wire::tns__str_dw;

using namespace quilltest;

namespace {

constexpr int kRetrieveRows = 100000;
constexpr int kSaveRows = 10000;
constexpr const char* kSaveComputer = "BENCH-SAVE";

ServerProcess& server() {
  // Destroyed at exit, which stops the server (before the cluster).
  static std::unique_ptr<ServerProcess> s = [] {
    if (!objects::register_console_objects().ok()) throw std::runtime_error("console objects");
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
  ServerProcess& s = server();
  n_quillserversoap proxy = make_proxy(s);
  const std::string syntax = syslog_syntax(select_sql());
  for (auto _ : state) {
    tns__str_dw r = make_request(s, true);
    pack_syntax(r, syntax);
    std::int32_t n = proxy.of_retrieve(r).value();
    if (n != kRetrieveRows) state.SkipWithError(("retrieve gave " + std::to_string(n) + ": " + r.is_return).c_str());
    platform::blob full_state = unpack_payload(r);
    benchmark::DoNotOptimize(full_state.data());
  }
  state.SetItemsProcessed(state.iterations() * kRetrieveRows);
}

void BM_PgRetrieveIntoDataStore(benchmark::State& state) {
  ServerProcess& s = server();
  n_quillserversoap proxy = make_proxy(s);
  const std::string syntax = syslog_syntax(select_sql());
  for (auto _ : state) {
    datawindow::DataStore ds;
    if (retrieve_into(proxy, s, syntax, ds) != kRetrieveRows) state.SkipWithError("retrieve failed");
    benchmark::DoNotOptimize(ds.RowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRetrieveRows);
}

// The values of saved row i, the same for both sides.
struct LogRow {
  long userid;
  std::string function, action, content;
};
LogRow row_values(int i) {
  return {i % 4 + 1, "w_flow_work_new", "保存",
          "流程工作单 " + std::to_string(i) + " 的处理记录, 第 " + std::to_string(i % 97) + " 步"};
}
constexpr const char* kWhenText = "2026-12-31 11:00:00";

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
      const LogRow v = row_values(i);
      const std::string user = std::to_string(v.userid);
      const char* values[6] = {user.c_str(),     kSaveComputer,     v.function.c_str(),
                               v.action.c_str(), v.content.c_str(), kWhenText};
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

void BM_PgUpdateEndToEnd(benchmark::State& state) {
  n_quillclient client(system_ini(server()));
  PGconn* admin = connect_direct();
  const platform::DateTime when{{2026, 12, 31}, {11, 0, 0, 0}};
  for (auto _ : state) {
    state.PauseTiming();
    auto dw = std::make_unique<datawindow::DataWindowControl>();
    dw->SetDataObject("d_syslog");
    for (int i = 0; i < kSaveRows; ++i) {
      const LogRow v = row_values(i);
      const long r = dw->InsertRow(0);
      dw->SetItem(r, "userid", datawindow::Value(v.userid));
      dw->SetItem(r, "computername", datawindow::Value(kSaveComputer));
      dw->SetItem(r, "functionname", datawindow::Value(v.function));
      dw->SetItem(r, "operaction", datawindow::Value(v.action));
      dw->SetItem(r, "opercontent", datawindow::Value(v.content));
      dw->SetItem(r, "operdate", datawindow::Value(when));
    }
    state.ResumeTiming();
    std::string err;
    if (client.update(*dw, err) != 1) {
      state.SkipWithError(("update failed: " + err).c_str());
      break;
    }
    state.PauseTiming();
    dw.reset();
    if (!clear_rows(state, admin)) break;
    state.ResumeTiming();
  }
  PQfinish(admin);
  state.SetItemsProcessed(state.iterations() * kSaveRows);
}

// The console output plus the ratios of the medians, end to end over libpq.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* name, const char* base) {
      auto a = medians_.find(name);
      auto b = medians_.find(base);
      if (a == medians_.end() || b == medians_.end() || b->second <= 0) return;
      std::printf("%s / %s (median real time): %.2f\n", name, base, a->second / b->second);
    };
    ratio("BM_PgRetrieveEndToEnd", "BM_PgRetrieveLibpq");
    ratio("BM_PgRetrieveIntoDataStore", "BM_PgRetrieveLibpq");
    ratio("BM_PgUpdateEndToEnd", "BM_PgInsertLibpq");
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

BENCHMARK(BM_PgRetrieveLibpq)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgRetrieveEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgRetrieveIntoDataStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgInsertLibpq)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_PgUpdateEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
