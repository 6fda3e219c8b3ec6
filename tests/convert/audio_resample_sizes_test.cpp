// The byte counts of the AudioResample and the growth rule of its output block: the expected output
// plus 1,024 bytes of slack, grown only when a call needs more.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "convert/convert.h"

namespace {

using vexlo::AudioResampleImpl;

struct SizeCase {
  int in_channels, in_rate, out_channels, out_rate;
  int bytes;
  int capacity;    // after one Resample of `bytes`
  int result_low;  // bytes written, within [low, high]: the resampler holds back its filter delay
  int result_high;
};
// Printed as the case's test name, so that ctest lists the case and not its bytes.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
  return os << c.in_channels << "ch_" << c.in_rate << "_to_" << c.out_channels << "ch_" << c.out_rate << "_" << c.bytes
            << "bytes";
}
class AudioResampleSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AudioResampleSizes, OutputBlockAndResult) {
  const SizeCase c = GetParam();
  AudioResampleImpl r;
  ASSERT_TRUE(r.Init(c.in_channels, c.in_rate, c.out_channels, c.out_rate));
  EXPECT_EQ(r.GetOutputChannels(), c.out_channels);
  EXPECT_EQ(r.GetOutputRate(), c.out_rate);
  std::vector<uint8_t> in(size_t(c.bytes), 0);
  const int n = r.Resample(in.data(), c.bytes);
  EXPECT_EQ(r.GetOutputCapacity(), c.capacity);
  EXPECT_GE(n, c.result_low);
  EXPECT_LE(n, c.result_high);
  EXPECT_LE(n, r.GetOutputCapacity());
}

INSTANTIATE_TEST_SUITE_P(Table, AudioResampleSizes,
                         ::testing::Values(
                             // equal formats: a copy, 4,000 + 1,024
                             SizeCase{2, 44100, 2, 44100, 4000, 5024, 4000, 4000},
                             // ratio 4: about 500 mono frames, less the filter delay
                             SizeCase{2, 48000, 1, 24000, 4000, 2024, 900, 1000},
                             // ratio 0.25: 4,000 + 1,024
                             SizeCase{1, 24000, 2, 48000, 1000, 5024, 3700, 4000},
                             // channel change only: exact
                             SizeCase{1, 44100, 2, 44100, 1000, 3024, 2000, 2000}),
                         ::testing::PrintToStringParamName());

TEST(AudioResampleSizes, BlockOnlyGrows) {
  AudioResampleImpl r;
  ASSERT_TRUE(r.Init(2, 44100, 2, 44100));
  std::vector<uint8_t> in(16000, 1);
  ASSERT_EQ(r.Resample(in.data(), 4000), 4000);
  const uint8_t* first = r.GetOutputBuffer();
  EXPECT_EQ(r.GetOutputCapacity(), 5024);
  // Smaller: the same block.
  ASSERT_EQ(r.Resample(in.data(), 2000), 2000);
  EXPECT_EQ(r.GetOutputCapacity(), 5024);
  EXPECT_EQ(r.GetOutputBuffer(), first);
  ASSERT_EQ(r.Resample(in.data(), 4000), 4000);
  EXPECT_EQ(r.GetOutputCapacity(), 5024);
  // Larger: a new block of the new size.
  ASSERT_EQ(r.Resample(in.data(), 16000), 16000);
  EXPECT_EQ(r.GetOutputCapacity(), 17024);
  ASSERT_EQ(r.Resample(in.data(), 4000), 4000);
  EXPECT_EQ(r.GetOutputCapacity(), 17024);
}

// A rate ratio so small that the block for a large input would exceed what a byte count can hold:
// refused, not wrapped to a small block.
TEST(AudioResampleSizes, ImpossibleBlockIsRefused) {
  AudioResampleImpl r;
  ASSERT_TRUE(r.Init(1, 8000, 8, 384000));  // 384 output bytes for every input byte
  std::vector<uint8_t> in(8000000, 0);
  EXPECT_EQ(r.Resample(in.data(), int(in.size())), 0);
  EXPECT_EQ(r.GetOutputCapacity(), 0);
}

}  // namespace
