// Ratios of benchmark timings, printed the one way every benchmark program
// here prints them: the ratio of the medians, the two medians and the range
// of each side.
//
// RatioReporter hands every report to the display reporter that the command
// line chose (its format and colours), keeps the real time of every run (each
// repetition, or the one run when a benchmark has none), and at the end
// prints one line per pair after the table. A pair
// whose sides did not both run (filtered out, or skipped with an error)
// prints nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The median of `values` (0 when there are none).
double median(std::vector<double> values);

// The median and the range of a set of timings.
struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  std::size_t count = 0;
};
Spread spread(std::vector<double> values);

// One line on standard output:
//   <name> / <base> (median real time): 1.87 (medians 12.3 ms / 6.6 ms;
//   ranges 11.9-13.0 ms / 6.2-7.1 ms; 5 / 5 runs; <note>)
// (one line; the ranges only when a side has more than one timing, the note
// only when given). Nothing when either side has no timings or the base's
// median is not above zero.
void print_ratio(const std::string& name, const std::string& base, const Spread& a, const Spread& b,
                 const std::string& unit, const std::string& note = {});

struct RatioPair {
  std::string name;  // the benchmark measured, e.g. "BM_UpdateEndToEnd"
  std::string base;  // the benchmark it is measured against
};

class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  // `display` is not owned and must outlive this reporter; the one of
  // benchmark::CreateDefaultDisplayReporter() after benchmark::Initialize().
  RatioReporter(benchmark::BenchmarkReporter& display, std::vector<RatioPair> pairs);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  struct Times {
    std::vector<double> real;
    std::string unit;
  };
  benchmark::BenchmarkReporter& display_;
  std::vector<RatioPair> pairs_;
  std::map<std::string, Times> times_;
};

// The main of a benchmark program: runs the benchmarks that the command line
// selects with a RatioReporter for `pairs`. Returns main's exit code.
int run_with_ratios(int argc, char** argv, std::vector<RatioPair> pairs);

}  // namespace bench
