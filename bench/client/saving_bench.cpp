// Saving benchmarks, in one run: update(datawindow) of 10,000 new SYS_LOG rows
// end to end (change blob, compressed pieces, HTTP, the data server, SQLite),
// and a multi-save of five members of 2,000 rows each, both against inserting
// the same rows straight into the SQLite file in one prepared transaction.
//
// The sides alternate within each round (the order turns every round), so a
// change of the machine's load reaches all of them alike; each round's ratios
// come from that round's times. Before each timed save the rows of the last
// one are deleted and the WAL is checkpointed, so every save starts from the
// same file state and no side pays for a checkpoint that another one caused;
// the warm-up round leaves the server's connection open, so closing the direct
// side's connection is never the last close (which checkpoints and removes
// the WAL, several fsyncs).
// A fourth side inserts directly with synchronous=OFF: the difference to the
// direct side is what the fsync of the commit costs.
//
// Usage: saving_bench [rounds] (default 7, after one warm-up round).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "bench/ratios.h"
#include "bench/syslog_rows.h"
#include "client/n_quillclient.h"
#include "e2e_support.h"

using client::n_quillclient;

using namespace quilltest;

namespace {

constexpr int kRows = 10000;
constexpr int kMembers = 5;
constexpr const char* kComputer = bench::kSavedComputer;

ServerProcess& server() {
  static ServerProcess s;  // destroyed at exit, which stops the server
  return s;
}

std::string db_path() { return (server().data_dir() / "demo.db").string(); }

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Checks that the last save left all its rows, removes them and checkpoints
// the WAL (not timed).
void clear_rows(long expected) {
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
  sqlite3_exec(db, "PRAGMA wal_checkpoint(RESTART)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (n != expected) throw std::runtime_error("the database holds " + std::to_string(n) + " rows");
}

// The rows inserted straight into the file, as the data server's connection
// is set up (WAL, synchronous=FULL) or with synchronous=OFF.
double insert_direct(bool sync) {
  const auto t0 = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = bench::prepare_log_insert(db);
  std::string error = st ? "" : sqlite3_errmsg(db);
  for (int i = 0; i < kRows && error.empty(); ++i) {
    const bench::LogRow v = bench::saved_row(i);
    sqlite3_bind_int64(st, 1, v.userid);
    sqlite3_bind_text(st, 2, kComputer, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, v.function.c_str(), static_cast<int>(v.function.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, v.action.c_str(), static_cast<int>(v.action.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, v.content.c_str(), static_cast<int>(v.content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, bench::kSavedWhenText, -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (error.empty() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
  sqlite3_close(db);
  const double ms = ms_since(t0);
  if (!error.empty()) throw std::runtime_error("direct insert: " + error);
  return ms;
}

double update_end_to_end(n_quillclient& client) {
  auto dw = std::make_unique<datawindow::DataWindowControl>();
  bench::add_saved_rows(*dw, 0, kRows);
  std::string err;
  const auto t0 = Clock::now();
  if (client.update(*dw, err) != 1) throw std::runtime_error("update failed: " + err);
  return ms_since(t0);
}

double multi_save_end_to_end(n_quillclient& client) {
  constexpr int per = kRows / kMembers;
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
  std::string err;
  const auto t0 = Clock::now();
  if (client.updaten2(controls, stores, err) != 1) throw std::runtime_error("multi-save failed: " + err);
  return ms_since(t0);
}

// The client's part after a save, on its own: 10,000 saved rows take the id
// the database gave each (what the server gives back from SQLite), once as a
// value set and the row reset, once stored as a saved value in one step.
std::vector<datawindow::Row> saved_rows() {
  datawindow::DataStore ds;
  bench::add_saved_rows(ds, 0, kRows);
  ds.ResetUpdate();
  std::vector<datawindow::Row> rows;
  for (long r = 1; r <= ds.RowCount(); ++r) {
    std::vector<datawindow::Value> v;
    for (int c = 1; c <= static_cast<int>(ds.ColumnCount()); ++c) v.push_back(ds.GetItem(r, c));
    rows.emplace_back(std::move(v), datawindow::RowStatus::NotModified);
  }
  return rows;
}

double store_saved_values(const std::vector<datawindow::Row>& rows, bool in_one_step) {
  datawindow::RowBuffer buffer;
  for (const auto& r : rows) buffer.push_back(r);
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const datawindow::Value id(static_cast<long long>(100000 + i));
    if (in_one_step) {
      buffer.set_saved(i, 0, id);
    } else {
      buffer.set(i, 0, id);
      buffer.reset_update(i);
    }
  }
  const double ms = ms_since(t0);
  if (buffer.value(rows.size() - 1, 0) != datawindow::Value(static_cast<long long>(100000 + rows.size() - 1)))
    throw std::runtime_error("the saved id was not stored");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  try {
    bench::register_objects();
    n_quillclient client(server().data_dir() / "System.ini");
    struct Side {
      const char* name;
      std::function<double()> run;
      std::vector<double> ms;
    };
    std::vector<Side> sides = {
        {"direct insert, synchronous=FULL", [] { return insert_direct(true); }, {}},
        {"update end to end", [&] { return update_end_to_end(client); }, {}},
        {"multi-save end to end", [&] { return multi_save_end_to_end(client); }, {}},
        {"direct insert, synchronous=OFF", [] { return insert_direct(false); }, {}},
    };
    clear_rows(0);
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
      for (std::size_t k = 0; k < sides.size(); ++k) {
        Side& side = sides[(k + static_cast<std::size_t>(round + 1)) % sides.size()];
        const double ms = side.run();
        clear_rows(kRows);
        if (round >= 0) side.ms.push_back(ms);
      }
    }
    std::printf("%d rounds of %d rows, sides alternating; median [min-max] in ms\n", rounds, kRows);
    for (const Side& s : sides) {
      const bench::Spread m = bench::spread(s.ms);
      std::printf("  %-34s %8.2f [%.2f-%.2f]\n", s.name, m.median, m.low, m.high);
    }
    const std::vector<double>& direct = sides[0].ms;
    auto ratio = [&](const char* name, const Side& s) {
      std::vector<double> r;
      for (std::size_t i = 0; i < direct.size(); ++i) r.push_back(s.ms[i] / direct[i]);
      const bench::Spread m = bench::spread(r);
      char note[96];
      std::snprintf(note, sizeof note, "per round %.2f, range %.2f-%.2f", m.median, m.low, m.high);
      bench::print_ratio(name, "direct insert", bench::spread(s.ms), bench::spread(direct), "ms", note);
    };
    ratio("update end to end", sides[1]);
    ratio("multi-save end to end", sides[2]);
    // The fsync of synchronous=FULL: what the direct side loses by it, and
    // that time as a share of each side.
    std::vector<double> fsync;
    for (std::size_t i = 0; i < direct.size(); ++i) fsync.push_back(direct[i] - sides[3].ms[i]);
    const double f = bench::spread(fsync).median;
    std::printf("fsync of synchronous=FULL: %.2f ms, %.0f%% of the direct insert, %.0f%% of the update\n", f,
                100 * f / bench::spread(direct).median, 100 * f / bench::spread(sides[1].ms).median);
    const std::vector<datawindow::Row> rows = saved_rows();
    std::vector<double> two_steps, one_step;
    for (int round = -1; round < rounds; ++round) {
      const bool first = round % 2 == 0;
      const double a = store_saved_values(rows, first), b = store_saved_values(rows, !first);
      if (round < 0) continue;
      (first ? one_step : two_steps).push_back(a);
      (first ? two_steps : one_step).push_back(b);
    }
    bench::print_ratio("saved values stored in one step", "set, then row reset", bench::spread(one_step),
                       bench::spread(two_steps), "ms");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "saving_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
