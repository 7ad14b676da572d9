// The end-to-end benchmarks that run the same on every database, through
// the real data server: of_retrieve of a SYS_LOG select read as the client
// reads it (pieces unpacked), the same followed by SetFullState into a
// DataStore, and update(datawindow) of new rows. A run whose row count is not
// `rows` is skipped with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/syslog_rows.h"
#include "client/n_quillclient.h"
#include "datawindow/datawindow.h"
#include "e2e_support.h"

namespace bench {

// Counters: rows, fullstate_bytes and compressed_bytes of the last answer.
inline void retrieve_end_to_end(benchmark::State& state, quilltest::ServerProcess& s, const std::string& sql,
                                long rows) {
  using namespace quilltest;
  client::n_quillserversoap proxy = make_proxy(s);
  const std::string syntax = syslog_syntax(sql);
  std::size_t bytes = 0, wire = 0;
  for (auto _ : state) {
    wire::tns__str_dw r = make_request(s, true);
    pack_syntax(r, syntax);
    std::int32_t n = proxy.of_retrieve(r).value();
    if (n != rows) state.SkipWithError(("retrieve gave " + std::to_string(n) + ": " + r.is_return).c_str());
    platform::blob full_state = unpack_payload(r);
    bytes = full_state.size();
    wire = 0;
    for (const auto& p : r.ib_returns) wire += p.size();
    benchmark::DoNotOptimize(full_state.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["fullstate_bytes"] = static_cast<double>(bytes);
  state.counters["compressed_bytes"] = static_cast<double>(wire);
  state.SetItemsProcessed(state.iterations() * rows);
}

inline void retrieve_into_datastore(benchmark::State& state, quilltest::ServerProcess& s, const std::string& sql,
                                    long rows) {
  using namespace quilltest;
  client::n_quillserversoap proxy = make_proxy(s);
  const std::string syntax = syslog_syntax(sql);
  for (auto _ : state) {
    datawindow::DataStore ds;
    if (retrieve_into(proxy, s, syntax, ds) != rows) state.SkipWithError("retrieve failed");
    benchmark::DoNotOptimize(ds.RowCount());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// update(datawindow) through `client` of the saved rows 0 .. rows - 1 (made
// outside the timing); then `clear()`, outside the timing, removes them and
// returns false, having skipped the run, when they were not all there.
template <class Clear>
void update_end_to_end(benchmark::State& state, client::n_quillclient& client, int rows, Clear clear) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dw = std::make_unique<datawindow::DataWindowControl>();
    add_saved_rows(*dw, 0, rows);
    state.ResumeTiming();
    std::string err;
    if (client.update(*dw, err) != 1) {
      state.SkipWithError(("update failed: " + err).c_str());
      break;
    }
    state.PauseTiming();
    dw.reset();
    if (!clear()) break;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace bench
