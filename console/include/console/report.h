// The figures the console's buttons write into their log lines.
//
// cpu_timer() stands for the runtime's CPU timer: milliseconds of a monotonic
// clock; only differences of two readings are shown. compression_line() writes
// one line of the form
//   <prefix><compressed>,压缩前<uncompressed>,压缩率<rate>%
// with the rate (1 - compressed / uncompressed) * 100 in double precision,
// written with two decimals ("87.50", "-12.50"). An uncompressed size of 0
// has no rate; the line then shows "0.00".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

long cpu_timer();

// The rate as the format "0.00" writes it.
std::string format_rate(double rate);
double compression_rate(std::int64_t compressed, std::int64_t uncompressed);
std::string compression_line(std::string_view prefix, std::int64_t compressed, std::int64_t uncompressed);

}  // namespace console
