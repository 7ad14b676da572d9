// The compression lines and the timer of the console's log.
#include <gtest/gtest.h>

#include <string>

#include "console/report.h"

namespace {

// The rate is the share saved, 100 * (1 - compressed / uncompressed): 75 of 600 gives 87.50. The
// sizes are long long because the Large case passes 9876543210, which does not fit in 32 bits.
struct LineCase {
  const char* name;
  long long compressed, uncompressed;
  const char* line;
};

class CompressionLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CompressionLineTest, ShowsBothSizesAndTheRateWithTwoDecimals) {
  const LineCase& c = GetParam();
  // Thirds, at 66.666..., shows that the second decimal is rounded and not cut off.
  EXPECT_EQ(console::compression_line("保存DW数据期间上传压缩后数据", c.compressed, c.uncompressed), c.line);
}

// The last argument names each test after its case, so the names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, CompressionLineTest,
    ::testing::Values(LineCase{"SaveExample", 75, 600, "保存DW数据期间上传压缩后数据75,压缩前600,压缩率87.50%"},
                      LineCase{"QuarterKept", 1000, 4000, "保存DW数据期间上传压缩后数据1000,压缩前4000,压缩率75.00%"},
                      // The compressed form larger than the data: a minus sign before the digits.
                      LineCase{"Negative", 20, 8, "保存DW数据期间上传压缩后数据20,压缩前8,压缩率-150.00%"},
                      LineCase{"NegativeFraction", 9, 8, "保存DW数据期间上传压缩后数据9,压缩前8,压缩率-12.50%"},
                      LineCase{"Thirds", 1, 3, "保存DW数据期间上传压缩后数据1,压缩前3,压缩率66.67%"},
                      LineCase{"Equal", 8, 8, "保存DW数据期间上传压缩后数据8,压缩前8,压缩率0.00%"},
                      // No rate of nothing: shown as 0.00.
                      LineCase{"NothingCompressed", 8, 0, "保存DW数据期间上传压缩后数据8,压缩前0,压缩率0.00%"},
                      LineCase{"Large", 123456789, 9876543210,
                               "保存DW数据期间上传压缩后数据123456789,压缩前9876543210,压缩率98.75%"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(CpuTimerTest, NeverRunsBackwards) {
  long a = console::cpu_timer();
  long b = console::cpu_timer();
  // Equal readings are allowed, since two calls can fall within the same tick.
  EXPECT_GE(b, a);
}

}  // namespace
