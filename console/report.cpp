#include "console/report.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace console {

long cpu_timer() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string format_rate(double rate) {
  if (!std::isfinite(rate)) rate = 0;
  char buf[64];
  // Halves are rounded away from zero on the decimal value, as the format does.
  double scaled = std::round(rate * 100.0);
  if (scaled == 0) scaled = 0;  // no "-0.00"
  std::snprintf(buf, sizeof buf, "%.2f", scaled / 100.0);
  return buf;
}

double compression_rate(std::int64_t compressed, std::int64_t uncompressed) {
  if (uncompressed == 0) return 0;
  return (1.0 - static_cast<double>(compressed) / static_cast<double>(uncompressed)) * 100.0;
}

std::string compression_line(std::string_view prefix, std::int64_t compressed, std::int64_t uncompressed) {
  std::string line(prefix);
  line += std::to_string(compressed);
  line += ",压缩前";
  line += std::to_string(uncompressed);
  line += ",压缩率";
  line += format_rate(compression_rate(compressed, uncompressed));
  line += "%";
  return line;
}

}  // namespace console
