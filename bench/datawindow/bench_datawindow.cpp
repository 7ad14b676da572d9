// Full states and change blobs of SYS_LOG-like rows: GetFullState then
// SetFullState of 100,000 rows, GetChanges of 10,000 modified rows, and the
// server's side of both (FullStateWriter, decode_changes).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bench/syslog_rows.h"
#include "datawindow/changes.h"
#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"

namespace dw = datawindow;
using dw::Value;

namespace {

std::vector<Value> log_row(int i) {
  return {Value(i),
          Value(i % 50 + 1),
          Value("PC-" + std::to_string(i % 200)),
          Value(i % 3 ? "w_flow_work_new" : "w_main"),
          Value(i % 2 ? "打开窗口" : "保存"),
          Value("用户在窗口中执行了第 " + std::to_string(i) + " 次操作"),
          Value(platform::DateTime{{2024, 1 + i % 12, 1 + i % 28}, {i % 24, i % 60, i % 60, 0}})};
}

void fill(dw::DataStore& ds, int rows) {
  bench::register_objects();
  ds.SetDataObject("d_syslog");
  for (int i = 1; i <= rows; ++i) {
    if (!ds.AppendRetrievedRow(log_row(i)).ok()) throw std::runtime_error("a log row does not fit d_syslog");
  }
}

void report(benchmark::State& state, long rows, std::size_t bytes) {
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows);
}

void BM_FullStateRoundTrip(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, rows);
  platform::blob blob;
  for (auto _ : state) {
    ds.GetFullState(blob);
    dw::DataStore target;
    if (target.SetFullState(blob) != 1 || target.RowCount() != rows) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(target.RowCount());
  }
  report(state, rows, blob.size());
}
BENCHMARK(BM_FullStateRoundTrip)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetFullState(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, rows);
  platform::blob blob;
  for (auto _ : state) {
    ds.GetFullState(blob);
    benchmark::DoNotOptimize(blob.data());
  }
  report(state, rows, blob.size());
}
BENCHMARK(BM_GetFullState)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SetFullState(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, rows);
  platform::blob blob;
  ds.GetFullState(blob);
  for (auto _ : state) {
    dw::DataStore target;
    target.SetFullState(blob);
    benchmark::DoNotOptimize(target.RowCount());
  }
  report(state, rows, blob.size());
}
BENCHMARK(BM_SetFullState)->Arg(100000)->Unit(benchmark::kMillisecond);

// The server's path: rows straight from a result set into a full state.
void BM_FullStateWriter(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, 1);
  std::vector<std::vector<Value>> data;
  for (int i = 1; i <= rows; ++i) data.push_back(log_row(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    dw::FullStateWriter w(*ds.object(), "", rows);
    for (const auto& r : data) {
      if (!w.AppendRow(r).ok()) throw std::runtime_error("a log row does not fit d_syslog");
    }
    platform::blob b = w.Finish();
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  report(state, rows, bytes);
}
BENCHMARK(BM_FullStateWriter)->Arg(100000)->Unit(benchmark::kMillisecond);

void modify_rows(dw::DataStore& ds) {
  for (long r = 1; r <= ds.RowCount(); ++r) {
    ds.SetItem(r, "operaction", Value("修改"));
    ds.SetItem(r, "opercontent", Value("已修改的描述 " + std::to_string(r)));
  }
}

void BM_GetChanges(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, rows);
  modify_rows(ds);
  platform::blob blob;
  long n = 0;
  for (auto _ : state) {
    n = ds.GetChanges(blob);
    benchmark::DoNotOptimize(blob.data());
  }
  if (n != rows) state.SkipWithError("wrong change count");
  report(state, rows, blob.size());
}
BENCHMARK(BM_GetChanges)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeChanges(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  dw::DataStore ds;
  fill(ds, rows);
  modify_rows(ds);
  platform::blob blob;
  ds.GetChanges(blob);
  for (auto _ : state) {
    dw::ChangeSet cs;
    if (!dw::decode_changes(blob, &cs).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(cs.rows.data());
  }
  report(state, rows, blob.size());
}
BENCHMARK(BM_DecodeChanges)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
