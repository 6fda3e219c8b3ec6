// The AudioResample as a host sees it: copying when the formats agree, the classic channel mixing,
// a tone that keeps its pitch and level through a rate change, and refused set-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vexlo.h"

namespace {

using namespace vexlo;

struct ResampleFree {
  void operator()(AudioResample* r) const { FreeAudioResample(r); }
};
using ResamplePtr = std::unique_ptr<AudioResample, ResampleFree>;

ResamplePtr Make() { return ResamplePtr(CreateAudioResample()); }

std::vector<int16_t> Samples(const uint8_t* block, int bytes) {
  std::vector<int16_t> out(size_t(bytes) / 2);
  if (bytes > 0) std::memcpy(out.data(), block, size_t(bytes));
  return out;
}

// Feeds `frames` sample frames of `channels` interleaved channels, made by `make(frame, channel)`, in
// blocks of `block_frames`, and returns everything that came out.
template <class Make>
std::vector<int16_t> Feed(AudioResample* r, int channels, int frames, int block_frames, Make make) {
  std::vector<int16_t> all;
  for (int start = 0; start < frames; start += block_frames) {
    const int n = std::min(block_frames, frames - start);
    std::vector<int16_t> in(size_t(n) * channels);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) in[size_t(i) * channels + c] = make(start + i, c);
    const int bytes = r->Resample(reinterpret_cast<const uint8_t*>(in.data()), int(in.size() * 2));
    EXPECT_GE(bytes, 0);
    EXPECT_EQ(bytes % (2 * r->GetOutputChannels()), 0);
    const std::vector<int16_t> got = Samples(r->GetOutputBuffer(), bytes);
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

TEST(AudioResample, EqualFormatsCopy) {
  ResamplePtr r = Make();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetOutputBuffer(), nullptr);
  ASSERT_TRUE(r->Init(2, 44100, 2, 44100));
  std::vector<uint8_t> in(4000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 31 + 7);
  ASSERT_EQ(r->Resample(in.data(), 4000), 4000);
  EXPECT_EQ(std::memcmp(r->GetOutputBuffer(), in.data(), 4000), 0);
  EXPECT_EQ(r->GetOutputChannels(), 2);
  EXPECT_EQ(r->GetOutputRate(), 44100);
}

// Hosts rely on the classic mixing: mono to stereo puts every sample on both sides at full level, and
// stereo to mono is the average of the pair.
TEST(AudioResample, MonoToStereoDuplicatesAtFullLevel) {
  ResamplePtr r = Make();
  ASSERT_TRUE(r->Init(1, 44100, 2, 44100));
  EXPECT_EQ(r->GetOutputChannels(), 2);
  const std::vector<int16_t> out = Feed(r.get(), 1, 2000, 500, [](int i, int) {
    return int16_t(i < 1000 ? 10000 : (i % 2 ? 32767 : -32768));
  });
  ASSERT_EQ(out.size(), size_t(4000));
  for (int i = 0; i < 2000; ++i) {
    const int want = i < 1000 ? 10000 : (i % 2 ? 32767 : -32768);
    ASSERT_EQ(out[2 * i], want) << "left of frame " << i;
    ASSERT_EQ(out[2 * i + 1], want) << "right of frame " << i;
  }
}

TEST(AudioResample, StereoToMonoAverages) {
  ResamplePtr r = Make();
  ASSERT_TRUE(r->Init(2, 44100, 1, 44100));
  const std::vector<int16_t> out = Feed(r.get(), 2, 1000, 250, [](int i, int c) {
    return int16_t(c == 0 ? 10000 : (i < 500 ? 2000 : -10000));
  });
  ASSERT_EQ(out.size(), size_t(1000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], i < 500 ? 6000 : 0) << "frame " << i;
}

// A tone through a rate change keeps its frequency and level. Judged after the resampler's start-up:
// the output is fitted with a sine and cosine at the tone's frequency at the output rate; the fit's
// amplitude is the level and what the fit leaves is noise and distortion.
struct ToneCase {
  int in_channels, in_rate, out_channels, out_rate;
  double min_snr_db;
};
// Printed as the case's test name, so that ctest lists the case and not its bytes.
std::ostream& operator<<(std::ostream& os, const ToneCase& c) {
  return os << c.in_channels << "ch_" << c.in_rate << "_to_" << c.out_channels << "ch_" << c.out_rate;
}
class AudioResampleTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(AudioResampleTone, KeepsFrequencyAndLevel) {
  const ToneCase c = GetParam();
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kFrequency = 1000.0, kLevel = 10000.0;
  ResamplePtr r = Make();
  ASSERT_TRUE(r->Init(c.in_channels, c.in_rate, c.out_channels, c.out_rate));
  const int frames = c.in_rate / 2;  // half a second
  const std::vector<int16_t> out = Feed(r.get(), c.in_channels, frames, c.in_rate / 50, [&](int i, int) {
    return int16_t(std::lround(kLevel * std::sin(2 * kPi * kFrequency * i / c.in_rate)));
  });
  const size_t out_frames = out.size() / size_t(c.out_channels);
  // The resampler holds back a few dozen frames of filter delay; the count is otherwise the rate ratio.
  const double expected = double(frames) * c.out_rate / c.in_rate;
  EXPECT_NEAR(double(out_frames), expected, 64.0);
  EXPECT_LE(double(out_frames), expected + 1.0);

  const size_t skip = 200;  // start-up of the filter
  ASSERT_GT(out_frames, skip + 1000);
  for (int ch = 0; ch < c.out_channels; ++ch) {
    double ss = 0, sc = 0;
    const size_t n = out_frames - skip;
    for (size_t i = 0; i < n; ++i) {
      const double t = 2 * kPi * kFrequency * double(i + skip) / c.out_rate;
      ss += out[(i + skip) * c.out_channels + ch] * std::sin(t);
      sc += out[(i + skip) * c.out_channels + ch] * std::cos(t);
    }
    const double a = 2 * ss / n, b = 2 * sc / n;
    double signal = 0, noise = 0, max_error = 0;
    for (size_t i = 0; i < n; ++i) {
      const double t = 2 * kPi * kFrequency * double(i + skip) / c.out_rate;
      const double fit = a * std::sin(t) + b * std::cos(t);
      const double e = out[(i + skip) * c.out_channels + ch] - fit;
      signal += fit * fit;
      noise += e * e;
      max_error = std::max(max_error, std::fabs(e));
    }
    const double level = std::hypot(a, b);
    const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
    EXPECT_NEAR(level, kLevel, kLevel * 0.01) << "channel " << ch;
    EXPECT_GE(snr, c.min_snr_db) << "channel " << ch << ", max error " << max_error;
    EXPECT_LE(max_error, 8.0) << "channel " << ch;
  }
}

// A wrong rate or a lost block shows as a tone at another frequency or with a phase jump, which the
// fit leaves as noise: the SNR falls to a few dB and the error to thousands of levels. Measured here:
// 70 to 90 dB and at most 4.1 levels off the fitted tone (the 16-bit rounding of a 10000-level tone
// alone is about 87 dB); the floors of 60 dB and 8 levels leave room for another filter build and are
// far from any fault.
INSTANTIATE_TEST_SUITE_P(Table, AudioResampleTone,
                         ::testing::Values(ToneCase{1, 44100, 1, 48000, 60}, ToneCase{2, 44100, 2, 48000, 60},
                                           ToneCase{2, 48000, 2, 44100, 60}, ToneCase{1, 22050, 2, 44100, 60},
                                           ToneCase{2, 48000, 1, 24000, 60}, ToneCase{2, 44100, 2, 8000, 60}),
                         ::testing::PrintToStringParamName());

struct BadInit {
  int in_channels, in_rate, out_channels, out_rate;
};
// A number as a test name may hold it: letters, digits and underscores only.
std::string NameNumber(int v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); }
std::ostream& operator<<(std::ostream& os, const BadInit& c) {
  return os << NameNumber(c.in_channels) << "ch_" << NameNumber(c.in_rate) << "_to_" << NameNumber(c.out_channels)
            << "ch_" << NameNumber(c.out_rate);
}
class AudioResampleRefuses : public ::testing::TestWithParam<BadInit> {};

// A channel count or rate of 0 or less is refused, and the object then converts nothing rather than
// copying into a block sized for another conversion.
TEST_P(AudioResampleRefuses, InitAndResample) {
  const BadInit c = GetParam();
  ResamplePtr r = Make();
  EXPECT_FALSE(r->Init(c.in_channels, c.in_rate, c.out_channels, c.out_rate));
  std::vector<uint8_t> in(8000, 3);
  EXPECT_EQ(r->Resample(in.data(), int(in.size())), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioResampleRefuses,
                         ::testing::Values(BadInit{0, 44100, 2, 44100}, BadInit{2, 0, 2, 44100},
                                           BadInit{2, 44100, 0, 44100}, BadInit{2, 44100, 2, 0},
                                           BadInit{-1, 44100, 2, 44100}, BadInit{2, 44100, 2, -48000},
                                           BadInit{0, 0, 0, 0}, BadInit{2, 48000, 1, -24000}),
                         ::testing::PrintToStringParamName());

// A refused second set-up after a good one: the object must not fall back to copying, since its block
// would be sized by the earlier conversion's ratio (here a quarter of the input).
TEST(AudioResample, RefusedSecondInitConvertsNothing) {
  ResamplePtr r = Make();
  ASSERT_TRUE(r->Init(2, 48000, 1, 24000));
  std::vector<uint8_t> in(8000, 3);
  EXPECT_GT(r->Resample(in.data(), int(in.size())), 0);
  EXPECT_FALSE(r->Init(2, 48000, 1, -24000));
  EXPECT_EQ(r->Resample(in.data(), int(in.size())), 0);
  EXPECT_FALSE(r->Init(2, 48000, 2, 0));
  EXPECT_EQ(r->Resample(in.data(), int(in.size())), 0);
  ASSERT_TRUE(r->Init(1, 8000, 1, 8000));
  EXPECT_EQ(r->Resample(in.data(), int(in.size())), 8000);
}

TEST(AudioResample, NewObjectAndNullAreHarmless) {
  ResamplePtr r = Make();
  uint8_t in[64] = {};
  EXPECT_EQ(r->Resample(in, 64), 0);
  EXPECT_EQ(r->GetOutputBuffer(), nullptr);
  ASSERT_TRUE(r->Init(2, 44100, 1, 22050));
  EXPECT_EQ(r->Resample(nullptr, 64), 0);
  EXPECT_EQ(r->Resample(in, 0), 0);
  EXPECT_EQ(r->Resample(in, -4), 0);
  FreeAudioResample(nullptr);
}

}  // namespace
