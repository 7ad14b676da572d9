// Zip writing and extraction against Info-ZIP on one generated tree.
//
// Generates a tree of about 200 MB of mixed text and binary files under the
// temporary folder, then times, interleaved and repeated:
//   import:  n_zlib::of_importfolder of the tree  vs  `zip -r -q -6`
//   extract: n_zlib::of_extractfile of every entry vs `unzip -q`
// (both extractions read the archive that zip wrote). It prints the median of
// each and the median of the per-round ratios (ours / theirs), and the growth
// of the peak resident set while of_extractfile runs, beside the largest
// entry's size: extraction streams, so the growth stays far below it.
// The tree and every output are deleted at the end.
//
// Environment: QUILL_ZIP_BENCH_MB (tree size, default 200),
// QUILL_ZIP_BENCH_ROUNDS (default 5).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "compression/n_zlib.h"
#include "platform/messagebox.h"

using compression::n_zlib;

namespace fs = std::filesystem;

namespace {

struct Setup {
  fs::path root, tree, ours_zip, their_zip, out_ours, out_theirs;
  std::uint64_t bytes = 0, largest = 0;
  int files = 0;
};
Setup g;

std::vector<double> samples_import_ours, samples_import_zip, samples_extract_ours, samples_extract_unzip;
long peak_growth_kb = -1;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Text made of words and numbers, or binary data of a given entropy.
void fill(std::vector<char>& buf, std::mt19937_64& rng, int kind) {
  static const char* words[] = {"select ", "from ",   "where ", "row ",  "column ", "value ",
                                "数据 ",   "update ", "quill ", "zip\n", "\t",      "2013-01-02 "};
  std::size_t i = 0;
  if (kind == 0) {  // text
    while (i < buf.size()) {
      const std::uint64_t r = rng();
      const char* w = words[r % 12];
      for (; *w && i < buf.size(); ++w) buf[i++] = *w;
      if ((r >> 8) % 4 == 0) {
        const std::string n = std::to_string((r >> 16) % 100000) + " ";
        for (char c : n)
          if (i < buf.size()) buf[i++] = c;
      }
    }
  } else if (kind == 1) {  // random: incompressible
    for (; i + 8 <= buf.size(); i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(buf.data() + i, &r, 8);
    }
    for (; i < buf.size(); ++i) buf[i] = static_cast<char>(rng());
  } else {  // records of small numbers: binary but compressible
    for (; i < buf.size(); ++i) buf[i] = static_cast<char>((rng() % 7) * (i % 16 == 0 ? 31 : 1));
  }
}

void make_tree(std::uint64_t target) {
  std::mt19937_64 rng(20130102);
  std::vector<char> buf;
  auto add = [&](const fs::path& p, std::size_t size, int kind) {
    fs::create_directories(p.parent_path());
    buf.resize(size);
    fill(buf, rng, kind);
    std::ofstream(p, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
    g.bytes += size;
    g.largest = std::max<std::uint64_t>(g.largest, size);
    ++g.files;
  };
  // Two large files, then many small and medium ones in nested folders.
  add(g.tree / "large" / "big_text.log", 24u << 20, 0);
  add(g.tree / "large" / "big_blob.bin", 16u << 20, 1);
  int n = 0;
  while (g.bytes < target) {
    const std::uint64_t r = rng();
    const int kind = static_cast<int>(r % 3);
    const std::size_t size = (r >> 8) % 8 == 0 ? 1 + (r >> 16) % (4u << 20) : 1 + (r >> 16) % (256u << 10);
    const fs::path dir = g.tree / ("d" + std::to_string(n % 7)) / ("s" + std::to_string(n % 5));
    const char* ext = kind == 0 ? ".txt" : kind == 1 ? ".bin" : ".dat";
    add(dir / ("f" + std::to_string(n) + ext), std::min<std::uint64_t>(size, target - g.bytes + 1), kind);
    ++n;
  }
  fs::create_directories(g.tree / "empty" / "folder");
}

long vm_hwm_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
long vm_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
bool reset_hwm() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_ImportFolder(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove(g.ours_zip);
    const auto t0 = Clock::now();
    n_zlib z;
    const std::uint32_t h = z.of_zipopen(g.ours_zip.string());
    const int rc = z.of_importfolder(h, g.tree.string());
    z.of_zipclose(h, "");
    const double s = seconds_since(t0);
    if (h == 0 || rc != 0) state.SkipWithError("of_importfolder failed");
    state.SetIterationTime(s);
    samples_import_ours.push_back(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.bytes));
}

void BM_ZipR(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove(g.their_zip);
    const auto t0 = Clock::now();
    const int rc = shell("cd " + quote(g.tree.string()) + " && zip -r -q -6 " + quote(g.their_zip.string()) + " .");
    const double s = seconds_since(t0);
    if (rc != 0) state.SkipWithError("zip failed");
    state.SetIterationTime(s);
    samples_import_zip.push_back(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.bytes));
}

void BM_ExtractFile(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(g.out_ours);
    fs::create_directories(g.out_ours);
    const long rss_before = vm_rss_kb();
    const bool hwm_reset = reset_hwm();
    const auto t0 = Clock::now();
    n_zlib z;
    const std::uint32_t h = z.of_unzopen(g.their_zip.string());
    int extracted = 0;
    bool ok = h != 0;
    for (int rc = z.of_unzgotofirstfile(h); ok && rc == 0; rc = z.of_unzgotonextfile(h)) {
      std::string full, name, path;
      std::uint32_t usize, csize;
      platform::DateTime dt;
      bool pw, ro, hid, sys, sub, arc;
      z.of_unzgetcurrentfileinfo(h, full, name, path, usize, csize, dt, pw, ro, hid, sys, sub, arc);
      const fs::path target = g.out_ours / full;
      if (!full.empty() && full.back() == '/') {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      ok = z.of_extractfile(h, target.string(), "");
      ++extracted;
    }
    z.of_unzclose(h);
    const double s = seconds_since(t0);
    if (hwm_reset && rss_before > 0) peak_growth_kb = std::max(peak_growth_kb, vm_hwm_kb() - rss_before);
    if (!ok || extracted != g.files) state.SkipWithError("of_extractfile failed");
    state.SetIterationTime(s);
    samples_extract_ours.push_back(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.bytes));
}

void BM_Unzip(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(g.out_theirs);
    const auto t0 = Clock::now();
    const int rc = shell("unzip -q -o " + quote(g.their_zip.string()) + " -d " + quote(g.out_theirs.string()));
    const double s = seconds_since(t0);
    if (rc != 0) state.SkipWithError("unzip failed");
    state.SetIterationTime(s);
    samples_extract_unzip.push_back(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.bytes));
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) r.push_back(a[i] / b[i]);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mb_env = std::getenv("QUILL_ZIP_BENCH_MB");
  const char* rounds_env = std::getenv("QUILL_ZIP_BENCH_ROUNDS");
  const std::uint64_t mb = mb_env ? std::strtoull(mb_env, nullptr, 10) : 200;
  const int rounds = rounds_env ? std::atoi(rounds_env) : 5;

  std::string templ = (fs::temp_directory_path() / "quill-zip-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return 1;
  g.root = templ;
  g.tree = g.root / "tree";
  g.ours_zip = g.root / "ours.zip";
  g.their_zip = g.root / "theirs.zip";
  g.out_ours = g.root / "out_ours";
  g.out_theirs = g.root / "out_unzip";
  make_tree(mb << 20);
  std::printf("tree: %d files, %.1f MB, largest entry %.1f MB\n", g.files, g.bytes / 1048576.0, g.largest / 1048576.0);
  platform::set_message_box_handler(std::make_shared<platform::StderrMessageBoxHandler>());

  // zip's archive must exist before the extractions run.
  if (shell("cd " + quote(g.tree.string()) + " && zip -r -q -6 " + quote(g.their_zip.string()) + " .") != 0) return 1;

  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  for (auto* b : {benchmark::RegisterBenchmark("import/of_importfolder", BM_ImportFolder),
                  benchmark::RegisterBenchmark("import/zip -r -q -6", BM_ZipR),
                  benchmark::RegisterBenchmark("extract/of_extractfile", BM_ExtractFile),
                  benchmark::RegisterBenchmark("extract/unzip -q", BM_Unzip)}) {
    b->Iterations(1)->Repetitions(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The archives must hold the same files: check ours against the tree once.
  const int check = shell("unzip -tq " + quote(g.ours_zip.string()) + " > /dev/null");
  const int same = shell("diff -r " + quote(g.tree.string()) + " " + quote(g.out_ours.string()) + " > /dev/null");

  std::printf("\nimport:  of_importfolder median %.3f s, zip -r -q -6 median %.3f s, median ratio %.3f\n",
              bench::median(samples_import_ours), bench::median(samples_import_zip),
              bench::median(ratios(samples_import_ours, samples_import_zip)));
  std::printf("extract: of_extractfile  median %.3f s, unzip -q      median %.3f s, median ratio %.3f\n",
              bench::median(samples_extract_ours), bench::median(samples_extract_unzip),
              bench::median(ratios(samples_extract_ours, samples_extract_unzip)));
  std::printf("archive sizes: ours %.1f MB, zip %.1f MB\n", fs::file_size(g.ours_zip) / 1048576.0,
              fs::file_size(g.their_zip) / 1048576.0);
  // For contrast, the same measure around of_extractblob of the largest
  // entry, which must hold the whole entry.
  long blob_growth_kb = -1;
  {
    n_zlib z;
    const std::uint32_t h = z.of_unzopen(g.their_zip.string());
    n_zlib::blob data;
    const long before = vm_rss_kb();
    if (reset_hwm() && z.of_extractblob(h, "large/big_text.log", data)) blob_growth_kb = vm_hwm_kb() - before;
    z.of_unzclose(h);
  }
  std::printf(
      "peak RSS growth: of_extractfile of every entry %ld KB; of_extractblob of the "
      "largest entry %.1f MB (largest entry %.1f MB)\n",
      peak_growth_kb, blob_growth_kb / 1024.0, g.largest / 1048576.0);
  std::printf("checks: unzip -t of ours %s, extracted tree %s\n", check == 0 ? "ok" : "FAILED",
              same == 0 ? "identical" : "DIFFERS");

  std::error_code ec;
  fs::remove_all(g.root, ec);
  return check == 0 && same == 0 ? 0 : 1;
}
