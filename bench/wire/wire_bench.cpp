// The wire against compression: encoding and decoding a tns__str_dw that
// carries 50 MB of payload in pieces, and zlib-compressing the same 50 MB in
// pieces as the client does. The wire should cost at most a quarter of the
// compression.
#include <benchmark/benchmark.h>

#include <random>

#include "compression/n_zlib.h"
#include "wire/protocol.h"
#include "wire/soap_codec.h"

using compression::n_zlib;
using wire::tns__str_dw;

namespace {

constexpr std::size_t kPayload = 50u << 20;  // 50 MB
constexpr std::size_t kPiece = wire::kPieceSize;

// Text-like bytes, as a DataWindow full state holds: words, numbers, dates.
const platform::blob& payload() {
  static const platform::blob data = [] {
    static const char* words[] = {"SYS_LOG", "user",   "login", "检索成功", "2026-12-31 08:30:00",
                                  "admin",   "INSERT", "row",   "status=1", "remote data client",
                                  "varo",    "quill"};
    std::mt19937 rng(42);
    platform::blob b;
    b.reserve(kPayload + 64);
    while (b.size() < kPayload) {
      const std::string w = words[rng() % std::size(words)];
      b.insert(b.end(), w.begin(), w.end());
      const std::string n = std::to_string(rng() % 100000);
      b.insert(b.end(), n.begin(), n.end());
      b.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? '\n' : '\t'));
    }
    b.resize(kPayload);
    return b;
  }();
  return data;
}

tns__str_dw record() {
  tns__str_dw d;
  d.istr_config.dbtype = "SQLITE";
  d.istr_config.pbver = "11.5";
  const auto& p = payload();
  for (std::size_t at = 0; at < p.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, p.size() - at);
    d.ib_returns.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at),
                              p.begin() + static_cast<std::ptrdiff_t>(at + n));
    d.ii_returns.push_back(static_cast<std::int32_t>(n));
  }
  return d;
}

// Client request encode, then the server's decode of it.
void BM_WireEncodeDecodeRequest(benchmark::State& state) {
  const tns__str_dw d = record();
  for (auto _ : state) {
    std::string xml = wire::encode_request(wire::Operation::of_update, d);
    wire::Request req;
    if (const platform::Status st = wire::decode_request(std::move(xml), req); !st)
      state.SkipWithError(st.message().c_str());
    benchmark::DoNotOptimize(req.record.ib_returns.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_WireEncodeDecodeRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Server answer encode, then the client's decode of it.
void BM_WireEncodeDecodeResponse(benchmark::State& state) {
  const tns__str_dw d = record();
  for (auto _ : state) {
    std::string xml = wire::encode_response(wire::Operation::of_retrieve, 1, d);
    auto r = wire::decode_response(wire::Operation::of_retrieve, std::move(xml));
    benchmark::DoNotOptimize(r.record.ib_returns.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_WireEncodeDecodeResponse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same 50 MB compressed piece by piece with n_zlib (zlib, default level).
void BM_ZlibCompressPieces(benchmark::State& state) {
  const auto& p = payload();
  n_zlib z;
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (std::size_t at = 0; at < p.size(); at += kPiece) {
      std::optional<platform::blob> out;
      z.of_compress(platform::byte_span(p.data() + at, std::min(kPiece, p.size() - at)), out);
      packed += out ? out->size() : 0;
    }
    benchmark::DoNotOptimize(packed);
  }
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(p.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_ZlibCompressPieces)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
