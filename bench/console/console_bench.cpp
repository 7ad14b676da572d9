// The console with 100,000 rows of SYS_LOG: cb_4 retrieves them into dw_1
// through the real data server, then dw_1 is scrolled from top to bottom a
// page at a time, each page painted offscreen. Reports the retrieve click as
// the user waits for it (from the mouse click on cb_4 to its message box and
// the window painted with the rows), the part of it that the console's log
// line reports (the client call alone), the time per page painted (median and
// worst) and the process's peak memory.
//
//   QT_QPA_PLATFORM=offscreen ./console_bench   (offscreen is the default)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/syslog_rows.h"
#include "console/application.h"
#include "console/datawindow_view.h"
#include "console/multiline_edit.h"
#include "console/w_test.h"
#include "platform/messagebox.h"
#include "support/server_process.h"

namespace {

constexpr int kRows = 100000;

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Fills SYS_LOG of the demo database up to kRows rows.
void fill_log(const std::filesystem::path& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + db_file.string());
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = bench::prepare_log_insert(db);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SYS_LOG", -1, &count, nullptr);
  sqlite3_step(count);
  const int have = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  for (int i = have; i < kRows; ++i) {
    const std::string pc = "PC-" + std::to_string(i % 97);
    const std::string fn = "w_function_" + std::to_string(i % 31);
    const std::string content = "操作记录 " + std::to_string(i) + " 的描述文字";
    char date[32];
    std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                  (i * 7) % 60);
    sqlite3_bind_int(st, 1, 1 + i % 4);
    sqlite3_bind_text(st, 2, pc.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, fn.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, "查询", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, date, -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct Console {
  std::unique_ptr<quilltest::ServerProcess> server;
  std::unique_ptr<console::quillclient_test> app;
  platform::ScopedMessageBoxRecorder boxes;
  double baseline_mb = 0;
  double retrieve_ms = 0;
};

std::unique_ptr<Console> g_console;

Console& console_with_rows() {
  if (!g_console) {
    g_console = std::make_unique<Console>();
    Console* c = g_console.get();
    c->server = std::make_unique<quilltest::ServerProcess>();
    fill_log(c->server->data_dir() / "demo.db");
    std::filesystem::current_path(c->server->data_dir());
    c->app = std::make_unique<console::quillclient_test>();
    c->app->open("");
    QApplication::processEvents();
    c->baseline_mb = peak_rss_mb();
    auto t0 = std::chrono::steady_clock::now();
    c->app->window()->cb_4_clicked();
    c->retrieve_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (c->app->window()->dw_1.RowCount() != kRows) {
      std::fprintf(stderr, "retrieved %ld rows, not %d\n", c->app->window()->dw_1.RowCount(), kRows);
      g_console.reset();
      std::exit(1);
    }
    QApplication::processEvents();
  }
  return *g_console;
}

// The elapsed milliseconds of the log's last line "...共耗时<ms>毫秒.", -1 without one.
double logged_ms(const std::string& log) {
  const std::string before = "共耗时";
  const std::size_t at = log.rfind(before);
  if (at == std::string::npos) return -1;
  return std::atof(log.c_str() + at + before.size());
}

// One retrieve of 100,000 rows as the user waits for it: the mouse click on
// cb_4 (the button's script to its message box, which the recorder takes at
// once), then the window painted with the new rows. call_ms is what the
// console's log line reports: the client call alone, without the compression
// of the syntax before it and the capture and compression of the full state
// (for the log's download line) after it. first_retrieve_ms: the setup's
// first retrieve into the empty dw_1, the script alone.
void BM_RetrieveIntoDw1(benchmark::State& state) {
  Console& c = console_with_rows();
  console::w_test* w = c.app->window();
  std::vector<double> clicks, paints, calls;
  for (auto _ : state) {
    w->cb_5->click();
    auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(w->cb_4, Qt::LeftButton);
    auto t1 = std::chrono::steady_clock::now();
    w->repaint();
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    clicks.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    paints.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    calls.push_back(logged_ms(w->mle_1->text()));
  }
  if (w->dw_1.RowCount() != kRows || c.boxes.calls().empty() || c.boxes.calls().back().text != "检索成功!") {
    state.SkipWithError("the retrieve click did not retrieve the rows");
    return;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // What cb_4 does after the call for its download line, timed alone.
  auto c0 = std::chrono::steady_clock::now();
  platform::blob full_state;
  w->dw_1.GetFullState(full_state);
  auto c1 = std::chrono::steady_clock::now();
  std::optional<platform::blob> packed;
  w->in_zlib.of_compress(full_state, packed);
  auto c2 = std::chrono::steady_clock::now();
  state.counters["rows"] = static_cast<double>(w->dw_1.RowCount());
  state.counters["log_full_state_ms"] = std::chrono::duration<double, std::milli>(c1 - c0).count();
  state.counters["log_compress_ms"] = std::chrono::duration<double, std::milli>(c2 - c1).count();
  state.counters["click_ms"] = median(clicks);
  state.counters["paint_ms"] = median(paints);
  state.counters["call_ms"] = median(calls);
  state.counters["first_retrieve_ms"] = c.retrieve_ms;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["baseline_rss_MB"] = c.baseline_mb;
}
BENCHMARK(BM_RetrieveIntoDw1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Top to bottom a page at a time; each iteration is one pass, each page painted.
void BM_ScrollPageByPage(benchmark::State& state) {
  Console& c = console_with_rows();
  QTableView* table = c.app->window()->dw_1_view->table();
  QScrollBar* bar = table->verticalScrollBar();
  std::vector<double> pages;
  for (auto _ : state) {
    bar->setValue(0);
    table->viewport()->repaint();
    auto pass0 = std::chrono::steady_clock::now();
    while (bar->value() < bar->maximum()) {
      auto t0 = std::chrono::steady_clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      table->viewport()->repaint();
      pages.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - pass0).count());
  }
  std::sort(pages.begin(), pages.end());
  state.counters["pages"] = static_cast<double>(pages.size()) / static_cast<double>(state.iterations());
  state.counters["page_median_ms"] = pages.empty() ? 0 : pages[pages.size() / 2];
  state.counters["page_p99_ms"] = pages.empty() ? 0 : pages[pages.size() * 99 / 100];
  state.counters["page_max_ms"] = pages.empty() ? 0 : pages.back();
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ScrollPageByPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  console::ConsoleApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_console.reset();  // closes the console and stops the server
  return 0;
}
