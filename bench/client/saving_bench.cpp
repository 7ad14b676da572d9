// Saving benchmarks, in one run: update(datawindow) of 10,000 new SYS_LOG rows
// end to end (change blob, compressed pieces, HTTP, the data server, SQLite),
// and a multi-save of five members of 2,000 rows each, both against inserting
// the same rows straight into the SQLite file in one prepared transaction.
// Each runs five times; the reporter prints the ratios of the medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>

#include "client/n_quillclient.h"
#include "console/console_objects.h"
#include "e2e_support.h"

using client::n_quillclient;

using namespace quilltest;

namespace {

constexpr int kRows = 10000;
constexpr int kMembers = 5;
constexpr const char* kComputer = "BENCH-SAVE";

ServerProcess& server() {
  // Destroyed at exit, which stops the server.
  static std::unique_ptr<ServerProcess> s = [] {
    if (!objects::register_console_objects().ok()) throw std::runtime_error("console objects");
    return std::make_unique<ServerProcess>();
  }();
  return *s;
}

std::string db_path() { return (server().data_dir() / "demo.db").string(); }

// The values of row i, the same for both sides.
struct LogRow {
  long userid;
  std::string function, action, content;
};
LogRow row_values(int i) {
  return {i % 4 + 1, "w_flow_work_new", "保存",
          "流程工作单 " + std::to_string(i) + " 的处理记录, 第 " + std::to_string(i % 97) + " 步"};
}
const platform::DateTime kWhen{{2026, 12, 31}, {11, 0, 0, 0}};
constexpr const char* kWhenText = "2026-12-31 11:00:00";

void add_rows(datawindow::DataWindow& dw, int first, int count) {
  dw.SetDataObject("d_syslog");
  for (int i = first; i < first + count; ++i) {
    const LogRow v = row_values(i);
    const long r = dw.InsertRow(0);
    dw.SetItem(r, "userid", datawindow::Value(v.userid));
    dw.SetItem(r, "computername", datawindow::Value(kComputer));
    dw.SetItem(r, "functionname", datawindow::Value(v.function));
    dw.SetItem(r, "operaction", datawindow::Value(v.action));
    dw.SetItem(r, "opercontent", datawindow::Value(v.content));
    dw.SetItem(r, "operdate", datawindow::Value(kWhen));
  }
}

// Removes the benchmark's rows (outside the timing) and checks how many there
// were; false (the benchmark skipped) when they were not all there.
bool clear_rows(benchmark::State& state, long expected) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SYS_LOG WHERE COMPUTERNAME = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, kComputer, -1, SQLITE_STATIC);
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
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO SYS_LOG (USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const LogRow v = row_values(i);
      sqlite3_bind_int64(st, 1, v.userid);
      sqlite3_bind_text(st, 2, kComputer, -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, v.function.c_str(), static_cast<int>(v.function.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, v.action.c_str(), static_cast<int>(v.action.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, v.content.c_str(), static_cast<int>(v.content.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 6, kWhenText, -1, SQLITE_STATIC);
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
  for (auto _ : state) {
    state.PauseTiming();
    auto dw = std::make_unique<datawindow::DataWindowControl>();
    add_rows(*dw, 0, kRows);
    state.ResumeTiming();
    std::string err;
    if (client.update(*dw, err) != 1) {
      state.SkipWithError(("update failed: " + err).c_str());
      break;
    }
    state.PauseTiming();
    dw.reset();
    if (!clear_rows(state, kRows)) break;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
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
        add_rows(*dws.back(), m * per, per);
        controls.push_back(dws.back().get());
      } else {
        dss.push_back(std::make_unique<datawindow::DataStore>());
        add_rows(*dss.back(), m * per, per);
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

// The console output plus the ratios of the medians, end to end over direct.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* name) {
      auto a = medians_.find(name);
      auto b = medians_.find("BM_InsertSqliteDirect");
      if (a == medians_.end() || b == medians_.end() || b->second <= 0) return;
      std::printf("%s / BM_InsertSqliteDirect (median real time): %.2f\n", name, a->second / b->second);
    };
    ratio("BM_UpdateEndToEnd");
    ratio("BM_MultiSaveEndToEnd");
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

BENCHMARK(BM_InsertSqliteDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_UpdateEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);
BENCHMARK(BM_MultiSaveEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
