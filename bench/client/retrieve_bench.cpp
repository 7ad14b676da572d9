// The client's retrieve(datawindow, ref string) of d_syslog with 100,000
// rows end to end (the SELECT lookup, the request, the server's read,
// compression, transfer, decompression, SetFullState) against the same rows
// read straight from the SQLite file through the C API, in one run; the time
// of each stage; and the client's peak heap above its baseline during the
// retrieve and the heap the retrieved table keeps afterwards, as multiples of
// the full state's size.
//
// The heap is counted by wrapping malloc and its relatives in this program
// (every allocation of the client, libcurl and pugixml goes through them).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratios.h"
#include "bench/syslog_rows.h"
#include "client/f_finddatawindow.h"
#include "client/n_quillclient.h"
#include "datawindow/datawindow.h"
#include "e2e_support.h"
#include "server/service.h"
#include "server/settings.h"

using client::f_finddatawindow;
using client::n_quillclient;
using client::n_quillserversoap;
using wire::tns__str_dw;

// ---------------------------------------------------------------- heap counting

namespace {
// Bytes now held through the wrappers below. Both counters are constant-initialised, so
// allocations made before any constructor of the program runs are already counted correctly.
std::atomic<long long> g_heap{0};
// Highest value of g_heap since the last reset; a benchmark stores the current g_heap here to
// start a new measurement.
std::atomic<long long> g_peak{0};

// Counts the usable size rather than the requested one, because free only gets a pointer and must
// take off exactly what was added. On 64-bit glibc, malloc(100) typically counts 104 both ways.
inline void heap_add(void* p) {
  if (!p) return;
  // fetch_add returns the value before the addition, so the size is added again to get the new
  // total.
  const long long now =
      g_heap.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
  // another thread has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
// Has to run while the block is still allocated, since malloc_usable_size reads the live block.
inline void heap_sub(void* p) {
  if (p) g_heap.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
// glibc's own entry points. The wrappers forward to these because calling malloc from within
// malloc would recurse.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  heap_add(p);
  return p;
}
void free(void* p) {
  heap_sub(p);
  __libc_free(p);
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  heap_add(p);
  return p;
}
void* realloc(void* p, size_t n) {
  // Read before the call, as p may no longer be valid after it.
  const long long old = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  // A null result with n above 0 means that the old block is still there, so its size stays
  // counted. With n == 0 glibc frees the block, so its size comes off although q is null.
  if (q || n == 0) g_heap.fetch_sub(old);
  heap_add(q);
  return q;
}
void* memalign(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  heap_add(p);
  return p;
}
// Goes through memalign above, which does the counting, so the block is added once.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  // The error is the return value here, and *out is left untouched on failure.
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

using namespace quilltest;

namespace {

constexpr int kRows = 100000;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Started and filled on first use, so callers fetch it outside their timed sections. If the setup
// throws, the static stays unset and the next call tries again.
ServerProcess& server() {
  // Destroyed at exit, which stops the server.
  static std::unique_ptr<ServerProcess> s = [] {
    auto p = std::make_unique<ServerProcess>();
    n_quillserversoap proxy = make_proxy(*p);
    tns__str_dw r = make_request(*p, true);
    // The table is emptied first so that it holds exactly kRows rows after the fill; the
    // benchmarks check for that count.
    r.is_sql = "delete from sys_log";
    if (proxy.of_executesql(r) != 1) throw std::runtime_error("bench setup failed: " + r.is_return);
    r = make_request(*p, true);
    r.is_sql = bench::fill_log_sql(kRows, true);
    if (proxy.of_executesql(r) != 1) throw std::runtime_error("bench setup failed: " + r.is_return);
    return p;
  }();
  return *s;
}

// server() is called while this static is being built, so the server is complete first and is
// destroyed after the client.
n_quillclient& client() {
  static std::unique_ptr<n_quillclient> c = [] {
    bench::register_objects();
    return std::make_unique<n_quillclient>(server().data_dir() / "System.ini");
  }();
  return *c;
}

// One entry per iteration, kept across repetitions: 3 iterations times 5 repetitions give 15
// samples a side for the ratio in main.
std::vector<double> g_direct_ms, g_client_ms;
// Size of the uncompressed full state. It stays 0 until BM_Stages has run, and without it no heap
// multiples are recorded.
double g_state_bytes = 0;
std::vector<double> g_heap_multiple, g_resident_multiple;

// The same rows read straight from the SQLite file through the C API.
void BM_DirectSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  // Opened once before the loop, so the direct time covers the reading but not the opening.
  sqlite3_open_v2((server().data_dir() / "demo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* sql = "SELECT ID, USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE FROM SYS_LOG";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bench::DirectRead read = bench::read_log_direct(db, sql);
    benchmark::DoNotOptimize(read.checksum);
    g_direct_ms.push_back(ms_since(t0));
    if (read.rows != kRows) state.SkipWithError("wrong row count");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// retrieve(datawindow, ref string) into a DataWindow control, end to end.
void BM_ClientRetrieveIntoControl(benchmark::State& state) {
  n_quillclient& c = client();
  for (auto _ : state) {
    // Held by pointer so that it can be destroyed at a chosen point, while the timing is paused.
    auto dw_1 = std::make_unique<datawindow::DataWindowControl>();
    dw_1->SetDataObject("d_syslog");
    std::string err;
    // Taken after the control exists, so the control's own memory belongs to the baseline. The
    // peak restarts from the same value.
    const long long base = g_heap.load();
    g_peak.store(base);
    const auto t0 = std::chrono::steady_clock::now();
    const std::optional<std::int32_t> n = c.retrieve(*dw_1, err);
    g_client_ms.push_back(ms_since(t0));
    const long long peak = g_peak.load();
    const long long resident = g_heap.load();
    // An empty optional compares unequal to kRows, so a retrieve that gives no count is caught
    // here too.
    if (n != kRows || dw_1->RowCount() != kRows) state.SkipWithError(("retrieve failed: " + err).c_str());
    if (g_state_bytes > 0) {
      // For example, a peak 50 MB above the baseline with a 20 MB full state gives 2.5.
      g_heap_multiple.push_back(static_cast<double>(peak - base) / g_state_bytes);
      g_resident_multiple.push_back(static_cast<double>(resident - base) / g_state_bytes);
    }
    state.PauseTiming();
    dw_1.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The retrieve's stages one by one, with the public steps the retrieve runs;
// the server's share measured in process on the same database file.
void BM_Stages(benchmark::State& state) {
  n_quillclient& c = client();
  server::ServerSettings settings;
  bool exists = false;
  settings.data_dir = server().data_dir();
  (void)server::load_config_file(server().data_dir() / "server.ini", settings, exists);
  // Set again after the load, so the service works on the test server's directory whatever the
  // load left here.
  settings.data_dir = server().data_dir();
  server::DataService service(settings);
  // The worker whose SQLite connection the service's retrieves reuse.
  server::WorkerContext worker;
  std::vector<double> prepare, lookup, pack, call, server_read, server_pack, unpack, apply, back;
  for (auto _ : state) {
    datawindow::DataWindowControl dw_1;
    dw_1.SetDataObject("d_syslog");
    auto t = std::chrono::steady_clock::now();
    const bool found = f_finddatawindow(dw_1.DataObject());
    const std::string syntax = dw_1.Describe("datawindow.syntax");
    prepare.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    const std::string sql = c.of_getsqlselect(dw_1);
    lookup.push_back(ms_since(t));
    tns__str_dw r;
    c.of_config_init(r);
    t = std::chrono::steady_clock::now();
    r.il_syntaxlen = static_cast<std::int32_t>(platform::len(syntax));
    std::optional<platform::blob> z;
    c.in_zlib.of_compress(syntax, z);
    r.ib_syntax = *z;
    pack.push_back(ms_since(t));
    // Copied before the call, because of_retrieve puts the answer into r and the in-process runs
    // need the request as it was sent.
    tns__str_dw in_process = r;
    t = std::chrono::steady_clock::now();
    const std::optional<std::int32_t> n = c.my_soap.of_retrieve(r);
    call.push_back(ms_since(t));
    // The server's read and full state (plain), then with its compression.
    tns__str_dw plain = in_process;
    // This run takes the syntax as plain text and returns the state uncompressed, which leaves the
    // read and the building of the state.
    plain.istr_config.notcompress = true;
    plain.is_syntax = syntax;
    plain.ib_syntax.clear();
    plain.il_syntaxlen = 0;
    t = std::chrono::steady_clock::now();
    {
      // The inner block ends the context before the clock is read, so its teardown counts as
      // server time.
      server::RequestContext ctx(worker);
      service.of_retrieve(ctx, plain);
    }
    server_read.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    {
      server::RequestContext ctx(worker);
      service.of_retrieve(ctx, in_process);
    }
    // The same work with compression, less the plain run just measured: 150 ms after a plain 110
    // ms leaves 40 ms.
    server_pack.push_back(ms_since(t) - server_read.back());
    t = std::chrono::steady_clock::now();
    std::optional<platform::blob> full = c.of_parts_uncompress(r.ib_returns, r.ii_returns);
    unpack.push_back(ms_since(t));
    // Must be read before the blob is moved into the control below.
    const std::size_t full_size = full->size();
    t = std::chrono::steady_clock::now();
    dw_1.SetRedraw(false);
    dw_1.SetFullState(std::move(*full));  // handed over, as the retrieve does
    dw_1.SetRedraw(true);
    apply.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    dw_1.Modify("DataWindow.Table.Select=\"" + sql + "\"");
    back.push_back(ms_since(t));
    if (!found || n != kRows || dw_1.RowCount() != kRows) state.SkipWithError("stage run failed");
    // Passes the size on to BM_ClientRetrieveIntoControl, which divides its heap figures by it.
    g_state_bytes = static_cast<double>(full_size);
    std::size_t wire = 0;
    for (const auto& p : r.ib_returns) wire += p.size();
    state.counters["fullstate_MB"] = static_cast<double>(full_size) / 1e6;
    state.counters["compressed_MB"] = static_cast<double>(wire) / 1e6;
  }
  const double server_total = bench::median(server_read) + bench::median(server_pack);
  state.counters["1_prepare_ms"] = bench::median(prepare);
  state.counters["2_lookup_ms"] = bench::median(lookup);
  state.counters["3_pack_syntax_ms"] = bench::median(pack);
  state.counters["4_server_read_ms"] = bench::median(server_read);
  state.counters["5_server_compress_ms"] = bench::median(server_pack);
  // The call contains the server's work, so the in-process medians are taken off: a call of 300 ms
  // with 110 ms read and 40 ms compression leaves 150 ms for HTTP and encoding.
  state.counters["6_transfer_codec_ms"] = bench::median(call) - server_total;
  state.counters["7_uncompress_ms"] = bench::median(unpack);
  state.counters["8_setfullstate_ms"] = bench::median(apply);
  state.counters["9_write_back_ms"] = bench::median(back);
}

}  // namespace

// Benchmarks run in the order of registration, and this one has to precede the client retrieve
// because it sets g_state_bytes.
BENCHMARK(BM_Stages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DirectSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_ClientRetrieveIntoControl)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::print_ratio("client retrieve", "direct read", bench::spread(g_client_ms), bench::spread(g_direct_ms), "ms",
                     "target <= 2.3");
  // Empty when BM_Stages was filtered out or did not get as far as setting the size; the heap
  // lines are then left out.
  if (!g_heap_multiple.empty()) {
    std::printf("client peak heap above baseline: %.2f x the full state of %.1f MB (median; target <= 3)\n",
                bench::median(g_heap_multiple), g_state_bytes / 1e6);
    std::printf("client heap kept by the retrieved table: %.2f x the full state (median; target <= 2)\n",
                bench::median(g_resident_multiple));
  }
  std::fflush(stdout);
  return 0;
}
