// of_compress and of_uncompress against bare zlib compress and uncompress on
// one 9,276,500-byte piece of table data (the client's piece size).
//
// Besides the usual benchmark table it prints, for each direction, the median
// of the ratio n_zlib time / bare zlib time over interleaved rounds of the
// same run. Bare calls allocate their destination each call, as any caller
// must, without filling it.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/ratios.h"
#include "compression/n_zlib.h"
#include "platform/messagebox.h"
#include "table_data.h"
#include "wire/protocol.h"

using compression::n_zlib;

namespace {

// Both the length of the generated source and the output size given to the two uncompress sides.
constexpr std::size_t kPiece = wire::kPieceSize;

// Generated on first use. main asks for its size before the benchmarks start, so the generation
// falls outside every measurement.
const platform::blob& source() {
  static const platform::blob data = make_table_data(kPiece);
  return data;
}

// Made with bare zlib, so both uncompress sides read the same stream.
const platform::blob& compressed() {
  static const platform::blob data = [] {
    // n goes in as the buffer's capacity, the worst case for kPiece bytes, and comes back as the
    // length written; the blob is then cut to it.
    uLongf n = compressBound(kPiece);
    platform::blob out(n);
    if (::compress(out.data(), &n, source().data(), kPiece) != Z_OK) std::abort();
    out.resize(n);
    return out;
  }();
  return data;
}

std::size_t bare_compress() {
  const auto& src = source();
  // Uses n_zlib's own capacity formula, so the bare side works with a destination of that size and
  // not one from a different bound.
  uLongf n = static_cast<uLongf>(n_zlib::compress_capacity(src.size()));
  // new Bytef[n] leaves the bytes uninitialised; std::make_unique would zero the whole buffer and
  // add that time to the bare side.
  std::unique_ptr<Bytef[]> dest(new Bytef[n]);
  if (::compress(dest.get(), &n, src.data(), src.size()) != Z_OK) std::abort();
  benchmark::DoNotOptimize(dest.get());
  return n;
}

std::size_t ours_compress(n_zlib& z) {
  // A fresh optional in each call, so no output buffer is carried over from the previous one.
  std::optional<platform::blob> out;
  if (!z.of_compress(source(), out)) std::abort();
  benchmark::DoNotOptimize(out->data());
  return out->size();
}

std::size_t bare_uncompress() {
  const auto& src = compressed();
  // Exactly the original length is enough; with a smaller value uncompress would return an error
  // and the program would abort.
  uLongf n = kPiece;
  std::unique_ptr<Bytef[]> dest(new Bytef[n]);
  if (::uncompress(dest.get(), &n, src.data(), src.size()) != Z_OK) std::abort();
  benchmark::DoNotOptimize(dest.get());
  return n;
}

std::size_t ours_uncompress(n_zlib& z) {
  std::optional<platform::blob> out;
  if (!z.of_uncompress(compressed(), kPiece, out)) std::abort();
  benchmark::DoNotOptimize(out->data());
  return out->size();
}

void BM_bare_compress(benchmark::State& state) {
  for (auto _ : state) bare_compress();
  // Throughput counts uncompressed bytes in both directions, so the compress and uncompress
  // figures share one scale.
  state.SetBytesProcessed(state.iterations() * kPiece);
}
void BM_of_compress(benchmark::State& state) {
  // Built outside the loop, so its construction is not timed.
  n_zlib z;
  for (auto _ : state) ours_compress(z);
  state.SetBytesProcessed(state.iterations() * kPiece);
}
void BM_bare_uncompress(benchmark::State& state) {
  for (auto _ : state) bare_uncompress();
  state.SetBytesProcessed(state.iterations() * kPiece);
}
void BM_of_uncompress(benchmark::State& state) {
  n_zlib z;
  for (auto _ : state) ours_uncompress(z);
  state.SetBytesProcessed(state.iterations() * kPiece);
}
BENCHMARK(BM_bare_compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_of_compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_uncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_of_uncompress)->Unit(benchmark::kMillisecond);

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Interleaved rounds, alternating which side runs first.
template <class Bare, class Ours>
void ratio(const char* name, int rounds, Bare bare, Ours ours) {
  // One ratio per round: 0.110 s against 0.100 s gives 1.1. The two runs are neighbours in time,
  // so a slow spell of the machine tends to affect both.
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    double b, o;
    // Odd rounds run the bare side first and even rounds the other; the comma operator guarantees
    // left before right.
    if (i % 2) {
      b = seconds(bare), o = seconds(ours);
    } else {
      o = seconds(ours), b = seconds(bare);
    }
    ratios.push_back(o / b);
  }
  std::printf("median ratio %s / bare over %d rounds: %.3f\n", name, rounds, bench::median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Also builds both static blobs before anything is timed.
  std::printf("piece: %zu bytes of table data, compressed to %zu bytes\n", source().size(), compressed().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  n_zlib z;
  // The round counts are odd, so the sorted ratios have a single middle value. One n_zlib object
  // serves all rounds of both directions.
  ratio(
      "of_compress", 15, [] { bare_compress(); }, [&] { ours_compress(z); });
  ratio(
      "of_uncompress", 101, [] { bare_uncompress(); }, [&] { ours_uncompress(z); });
  return 0;
}
