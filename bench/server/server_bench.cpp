// Data server benchmarks: of_retrieve of 100,000 SYS_LOG rows end to end
// (proxy, HTTP, server, SQLite, full state, compressed pieces, the client's
// unpacking) against the same SELECT read straight from the SQLite file
// through the C API; and small of_select requests from 8 concurrent clients.
// After the table it prints the ratios of the retrieves to the C API read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>

#include "bench/e2e_runs.h"
#include "bench/ratios.h"
#include "bench/syslog_rows.h"
#include "datawindow/datawindow.h"
#include "e2e_support.h"

using client::n_quillserversoap;
using wire::tns__str_dw;

using namespace quilltest;

namespace {

constexpr int kRows = 100000;

ServerProcess& server() {
  // Destroyed at exit, which stops the server.
  static std::unique_ptr<ServerProcess> s = [] {
    auto p = std::make_unique<ServerProcess>(std::vector<std::string>{"--workers", "16"});
    n_quillserversoap proxy = make_proxy(*p);
    tns__str_dw r = make_request(*p, true);
    r.is_sql = bench::fill_log_sql(kRows, false);
    if (proxy.of_executesql(r) != 1) throw std::runtime_error("bench setup failed: " + r.is_return);
    return p;
  }();
  return *s;
}

const std::string& select_sql() {
  static const std::string sql = std::string(kSyslogSelect) + " WHERE COMPUTERNAME LIKE 'BENCH-%'";
  return sql;
}

void BM_RetrieveEndToEnd(benchmark::State& state) { bench::retrieve_end_to_end(state, server(), select_sql(), kRows); }

void BM_RetrieveSqliteCApi(benchmark::State& state) {
  ServerProcess& s = server();
  sqlite3* db = nullptr;
  sqlite3_open_v2((s.data_dir() / "demo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    const bench::DirectRead read = bench::read_log_direct(db, select_sql());
    if (read.rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(read.checksum);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The client's full round: the retrieve above and then SetFullState.
void BM_RetrieveEndToEndIntoDataStore(benchmark::State& state) {
  bench::retrieve_into_datastore(state, server(), select_sql(), kRows);
}

void BM_SmallSelect(benchmark::State& state) {
  ServerProcess& s = server();
  n_quillserversoap proxy = make_proxy(s);
  long i = state.thread_index() * 1000;
  for (auto _ : state) {
    tns__str_dw r = make_request(s, true);
    r.is_sql = "sys_log";
    r.is_returns = {"operaction", "opercontent"};
    r.is_filter = "id = " + std::to_string(++i % kRows + 1);
    r.il_syntaxlen = 1;
    if (proxy.of_select(r) != 1) state.SkipWithError(r.is_return.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RetrieveSqliteCApi)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RetrieveEndToEnd)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RetrieveEndToEndIntoDataStore)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SmallSelect)->Threads(8)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv,
                                {{"BM_RetrieveEndToEnd", "BM_RetrieveSqliteCApi"},
                                 {"BM_RetrieveEndToEndIntoDataStore", "BM_RetrieveSqliteCApi"}});
}
