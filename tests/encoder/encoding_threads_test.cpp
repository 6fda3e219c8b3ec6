// Two host threads adding pictures and sound to one Encoder at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <thread>

#include "encode_support.h"
#include "encoder/encoder.h"
#include "feed_encoder.h"

namespace vexlo {
namespace {

using test::DecodeSound;
using test::Feed;
using test::OutputPath;
using test::ProbeStream;

// ---------------------------------------------------------------------------------------------------------
// Threads.

TEST(Threads, PicturesAndSoundFromTwoThreadsMakeOneFile) {
  const std::string path = OutputPath("threads.avi");
  EncoderImpl enc(path.c_str());
  ASSERT_EQ(enc.SetVideoCodec("mpeg4"), Ok);
  ASSERT_EQ(enc.SetAudioCodec("mp2"), Ok);
  ASSERT_EQ(enc.SetVideoParams(64, 48, 400000, 25, 64, 48, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  ASSERT_EQ(enc.SetAudioParams(48000, 2, 192000, 48000, 2), Ok);
  ASSERT_EQ(enc.Open(), Ok);
  // Each thread runs its own Feed loop with one medium switched off, so nothing but enc is shared
  // and neither side waits for the other's timestamps.
  std::thread pictures([&] { Feed(enc, 64, 48, 25, 2.0, 48000, 2, true, false); });
  std::thread sound([&] { Feed(enc, 64, 48, 25, 2.0, 48000, 2, false, true); });
  // Both joins come before Close, as the lambdas hold enc by reference and may still be adding to
  // it.
  pictures.join();
  sound.join();
  enc.Close();
  // Feed sends lround(2.0 * 25) = 50 pictures.
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), "50");
  const auto back = DecodeSound(path, 48000, 2);
  // The size counts both channels: 2 s is 192000 values, / 2 / 48000 = 2.0.
  EXPECT_NEAR(static_cast<double>(back.size()) / 2 / 48000, 2.0, 0.05);
  EXPECT_GT(test::ToneFraction(back, 2, 48000, 1000, 4800), 0.95);
}

}  // namespace
}  // namespace vexlo
