// Saving benchmarks, in one run: update(datawindow) of 10,000 new SYS_LOG rows
// end to end (change blob, compressed pieces, HTTP, the data server, SQLite),
// and a multi-save of five members of 2,000 rows each, both against inserting
// the same rows straight into the SQLite file in one prepared transaction.
// Each runs five times; the reporter prints the ratios of the medians and
// their ranges.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

#include "bench/e2e_runs.h"
#include "bench/ratios.h"
#include "bench/syslog_rows.h"
#include "client/n_quillclient.h"
#include "e2e_support.h"

using client::n_quillclient;

using namespace quilltest;

namespace {

constexpr int kRows = 10000;
constexpr int kMembers = 5;

ServerProcess& server() {
  static ServerProcess s;  // destroyed at exit, which stops the server
  return s;
}

std::string db_path() { return (server().data_dir() / "demo.db").string(); }

// Removes the benchmark's rows (outside the timing) and checks how many there
// were; false (the benchmark skipped) when they were not all there.
bool clear_rows(benchmark::State& state, long expected) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SYS_LOG WHERE COMPUTERNAME = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, bench::kSavedComputer, -1, SQLITE_STATIC);
  sqlite3_step(st);
  const long n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_exec(db, "DELETE FROM SYS_LOG WHERE COMPUTERNAME = 'BENCH-SAVE'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (n == expected) return true;
  state.SkipWithError(("the database holds " + std::to_string(n) + " rows").c_str());
  return false;
}

void BM_InsertSqliteDirect(benchmark::State& state) {
  server();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10000);
    // The data server's own connection settings.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = bench::prepare_log_insert(db);
    for (int i = 0; i < kRows; ++i) {
      const bench::LogRow v = bench::saved_row(i);
      sqlite3_bind_int64(st, 1, v.userid);
      sqlite3_bind_text(st, 2, bench::kSavedComputer, -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, v.function.c_str(), static_cast<int>(v.function.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, v.action.c_str(), static_cast<int>(v.action.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, v.content.c_str(), static_cast<int>(v.content.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 6, bench::kSavedWhenText, -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    state.PauseTiming();
    if (!clear_rows(state, kRows)) break;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_UpdateEndToEnd(benchmark::State& state) {
  n_quillclient client(server().data_dir() / "System.ini");
  bench::update_end_to_end(state, client, kRows, [&] { return clear_rows(state, kRows); });
}

void BM_MultiSaveEndToEnd(benchmark::State& state) {
  n_quillclient client(server().data_dir() / "System.ini");
  constexpr int per = kRows / kMembers;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<datawindow::DataWindowControl>> dws;
    std::vector<std::unique_ptr<datawindow::DataStore>> dss;
    std::vector<datawindow::DataWindowControl*> controls;
    std::vector<datawindow::DataStore*> stores;
    for (int m = 0; m < kMembers; ++m) {
      if (m < 3) {
        dws.push_back(std::make_unique<datawindow::DataWindowControl>());
        bench::add_saved_rows(*dws.back(), m * per, per);
        controls.push_back(dws.back().get());
      } else {
        dss.push_back(std::make_unique<datawindow::DataStore>());
        bench::add_saved_rows(*dss.back(), m * per, per);
        stores.push_back(dss.back().get());
      }
    }
    state.ResumeTiming();
    std::string err;
    if (client.updaten2(controls, stores, err) != 1) {
      state.SkipWithError(("multi-save failed: " + err).c_str());
      break;
    }
    state.PauseTiming();
    dws.clear();
    dss.clear();
    if (!clear_rows(state, kRows)) break;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_InsertSqliteDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_UpdateEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_MultiSaveEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);

int main(int argc, char** argv) {
  bench::register_objects();
  return bench::run_with_ratios(
      argc, argv, {{"BM_UpdateEndToEnd", "BM_InsertSqliteDirect"}, {"BM_MultiSaveEndToEnd", "BM_InsertSqliteDirect"}});
}
