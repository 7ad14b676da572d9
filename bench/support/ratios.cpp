#include "bench/ratios.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

namespace bench {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  s.low = *low;
  s.high = *high;
  s.count = values.size();
  s.median = median(std::move(values));
  return s;
}

void print_ratio(const std::string& name, const std::string& base, const Spread& a, const Spread& b,
                 const std::string& unit, const std::string& note) {
  if (a.count == 0 || b.count == 0 || b.median <= 0) return;
  const char* u = unit.c_str();
  std::printf("%s / %s (median real time): %.2f (medians %.1f %s / %.1f %s", name.c_str(), base.c_str(),
              a.median / b.median, a.median, u, b.median, u);
  if (a.count > 1 || b.count > 1)
    std::printf("; ranges %.1f-%.1f %s / %.1f-%.1f %s", a.low, a.high, u, b.low, b.high, u);
  std::printf("; %zu / %zu runs", a.count, b.count);
  if (!note.empty()) std::printf("; %s", note.c_str());
  std::printf(")\n");
  std::fflush(stdout);
}

RatioReporter::RatioReporter(benchmark::BenchmarkReporter& display, std::vector<RatioPair> pairs)
    : display_(display), pairs_(std::move(pairs)) {}

bool RatioReporter::ReportContext(const Context& context) { return display_.ReportContext(context); }

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
    Times& t = times_[r.run_name.function_name];
    t.real.push_back(r.GetAdjustedRealTime());
    t.unit = benchmark::GetTimeUnitString(r.time_unit);
  }
  display_.ReportRuns(runs);
}

void RatioReporter::Finalize() {
  display_.Finalize();
  display_.GetOutputStream().flush();
  for (const RatioPair& p : pairs_) {
    const auto a = times_.find(p.name);
    const auto b = times_.find(p.base);
    if (a == times_.end() || b == times_.end() || a->second.unit != b->second.unit) continue;
    print_ratio(p.name, p.base, spread(a->second.real), spread(b->second.real), a->second.unit);
  }
}

int run_with_ratios(int argc, char** argv, std::vector<RatioPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library's own display reporter: it lives to the end of the program.
  RatioReporter reporter(*benchmark::CreateDefaultDisplayReporter(), std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
