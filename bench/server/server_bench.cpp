// Data server benchmarks: of_retrieve of 100,000 SYS_LOG rows end to end
// (proxy, HTTP, server, SQLite, full state, compressed pieces, the client's
// unpacking) against the same SELECT read straight from the SQLite file
// through the C API; and small of_select requests from 8 concurrent clients.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>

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
    r.is_sql =
        "insert into sys_log(userid, computername, functionname, operaction, opercontent) "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(kRows) +
        ") select i % 4 + 1, 'BENCH-' || (i % 50), 'w_flow_work_new', '打开窗口', "
        "'流程工作单 ' || i || ' 的处理记录' from n";
    if (proxy.of_executesql(r) != 1) throw std::runtime_error("bench setup failed: " + r.is_return);
    return p;
  }();
  return *s;
}

const std::string& select_sql() {
  static const std::string sql = std::string(kSyslogSelect) + " WHERE COMPUTERNAME LIKE 'BENCH-%'";
  return sql;
}

void BM_RetrieveEndToEnd(benchmark::State& state) {
  ServerProcess& s = server();
  n_quillserversoap proxy = make_proxy(s);
  std::string syntax = syslog_syntax(select_sql());
  std::size_t bytes = 0, wire = 0;
  for (auto _ : state) {
    tns__str_dw r = make_request(s, true);
    pack_syntax(r, syntax);
    std::int32_t n = proxy.of_retrieve(r).value();
    if (n != kRows) state.SkipWithError(("retrieve gave " + std::to_string(n) + ": " + r.is_return).c_str());
    platform::blob full_state = unpack_payload(r);
    bytes = full_state.size();
    wire = 0;
    for (const auto& p : r.ib_returns) wire += p.size();
    benchmark::DoNotOptimize(full_state.data());
  }
  state.counters["rows"] = kRows;
  state.counters["fullstate_bytes"] = static_cast<double>(bytes);
  state.counters["compressed_bytes"] = static_cast<double>(wire);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RetrieveSqliteCApi(benchmark::State& state) {
  ServerProcess& s = server();
  sqlite3* db = nullptr;
  sqlite3_open_v2((s.data_dir() / "demo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, select_sql().c_str(), -1, &st, nullptr);
    long rows = 0;
    std::size_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      sum += static_cast<std::size_t>(sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1));
      for (int c = 2; c < 7; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        sum += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + (t ? t[0] : 0);
      }
    }
    sqlite3_finalize(st);
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The client's full round: the retrieve above and then SetFullState.
void BM_RetrieveEndToEndIntoDataStore(benchmark::State& state) {
  ServerProcess& s = server();
  n_quillserversoap proxy = make_proxy(s);
  std::string syntax = syslog_syntax(select_sql());
  for (auto _ : state) {
    datawindow::DataStore ds;
    if (retrieve_into(proxy, s, syntax, ds) != kRows) state.SkipWithError("retrieve failed");
    benchmark::DoNotOptimize(ds.RowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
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

BENCHMARK_MAIN();
