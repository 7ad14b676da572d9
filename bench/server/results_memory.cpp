// The server's memory under the full-size large-result requests, too large
// for the test suite (the suite runs the same requests scaled down):
// - PostgreSQL: of_select of row 1 from 3 M rows of 1,000 bytes;
// - PostgreSQL: of_executesql of 8 M small rows (beyond the row limit);
// - PostgreSQL: four of_executesql of 800 k rows of 100 bytes at once;
// - SQLite: of_selectblob and of_executesql of a stored 900 MB value.
// Each case runs against a new server process with the default settings
// (a memory budget of 1 GiB) and the test cluster. Prints, per case, the
// answers, the server's peak resident memory (VmHWM) against the budget plus
// 100 MiB, and its resident memory before and after. Exit status 1 when a
// peak goes beyond that bound or memory stays 100 MiB above idle.
//
//   build/release/bench/server/results_memory
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "attack_support.h"
#include "e2e_support.h"
#include "server_fixture.h"
#include "support/pg_cluster.h"
#include "wire/soap_codec.h"

using wire::tns__str_dw;

using namespace quilltest;

namespace {

constexpr std::size_t kBudget = 1024u << 20;  // the default memory_budget_bytes
constexpr std::size_t kMargin = 100u << 20;

// The full-size answers take minutes.
wire::RecordResponse call(const ServerProcess& server, wire::Operation op, const tns__str_dw& r,
                          const std::string& from = "127.0.0.1") {
  return record_call(server, op, r, from, std::chrono::seconds(600));
}

std::string said(const wire::RecordResponse& a) {
  std::string m = a.record.is_return.substr(0, 90);
  return std::to_string(a.result.value_or(-9)) + (m.empty() ? "" : " \"" + m + "\"");
}

int failures = 0;

// Runs `requests` on `server` and reports its memory.
void measure(const char* name, const ServerProcess& server, const std::function<std::string()>& requests) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t idle = current_rss(server.pid());
  const auto t0 = std::chrono::steady_clock::now();
  const std::string answers = requests();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::size_t after = 0;
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = current_rss(server.pid());
    if (after < idle + kMargin) break;
  }
  const std::size_t peak = peak_rss(server.pid());
  const bool ok = peak < kBudget + kMargin && after < idle + kMargin;
  failures += ok ? 0 : 1;
  std::printf("%-34s %6.1f s  peak %5zu MB (bound %zu)  idle %4zu MB  after %4zu MB  %s\n    answers: %s\n", name,
              seconds, peak >> 20, (kBudget + kMargin) >> 20, idle >> 20, after >> 20, ok ? "ok" : "BEYOND",
              answers.c_str());
  std::fflush(stdout);
}

std::unique_ptr<ServerProcess> postgres_server() { return start_server(Db::postgres); }

}  // namespace

int main() {
  {
    auto server = postgres_server();
    measure("PostgreSQL row 1 of 3 M x 1000 B", *server, [&] {
      tns__str_dw r = make_request(*server, true);
      r.is_sql = "generate_series(1, 3000000) AS g(i)";
      r.is_returns = {"i", "repeat('x', 1000)"};
      r.il_syntaxlen = 1;
      return said(call(*server, wire::Operation::of_select, r));
    });
  }
  {
    auto server = postgres_server();
    measure("PostgreSQL 8 M rows, executesql", *server, [&] {
      tns__str_dw r = make_request(*server, true);
      r.is_sql = "select i from generate_series(1, 8000000) as g(i)";
      return said(call(*server, wire::Operation::of_executesql, r));
    });
  }
  for (bool compressed : {true, false}) {
    auto server = postgres_server();
    measure(compressed ? "PostgreSQL 4 x 800 k x 100 B" : "PostgreSQL 4 x 800 k x 100 B, plain", *server, [&] {
      std::vector<std::string> out(4);
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
          tns__str_dw r = make_request(*server, compressed);
          r.is_sql = "select i, repeat('x', 100) from generate_series(1, 800000) as g(i)";
          out[static_cast<std::size_t>(i)] =
              said(call(*server, wire::Operation::of_executesql, r, "127.0.0." + std::to_string(30 + i)));
        });
      }
      for (auto& t : threads) t.join();
      return out[0] + "; " + out[1] + "; " + out[2] + "; " + out[3];
    });
  }
  {
    ServerProcess server;
    sqlite3* db = nullptr;
    sqlite3_open((server.data_dir() / "demo.db").c_str(), &db);
    char* err = nullptr;
    if (sqlite3_exec(db, "insert into sys_log(computername, opercontent) values('huge', zeroblob(900000000))", nullptr,
                     nullptr, &err) != SQLITE_OK) {
      std::printf("cannot store the value: %s\n", err ? err : "");
      return 2;
    }
    sqlite3_close(db);
    measure("SQLite 900 MB value", server, [&] {
      tns__str_dw b = make_request(server, true);
      b.is_sql = "sys_log";
      b.is_syntax = "opercontent";
      b.is_filter = "computername = 'huge'";
      std::string out = said(call(server, wire::Operation::of_selectblob, b));
      tns__str_dw e = make_request(server, true);
      e.is_sql = "select opercontent from sys_log where computername = 'huge'";
      return out + "; " + said(call(server, wire::Operation::of_executesql, e));
    });
  }
  return failures ? 1 : 0;
}
