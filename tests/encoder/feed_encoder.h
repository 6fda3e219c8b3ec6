// Feeds an open Encoder from the generated pictures and sound of encode_support.h.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "encode_support.h"
#include "encoder/encoder.h"

namespace vexlo::test {

// Adds `seconds` of pattern pictures at the frame rate and matching tone, picture by picture.
inline void Feed(EncoderImpl& enc, int w, int h, double fps, double seconds, int rate, int channels, bool video = true,
                 bool audio = true) {
  const int pictures = static_cast<int>(std::lround(seconds * fps));
  int64_t sent = 0;
  for (int i = 0; i < pictures; ++i) {
    if (video) {
      auto pic = PatternI420(w, h, i);
      ASSERT_EQ(enc.AddVideoBuffer(pic.data(), i / fps), Ok);
    }
    if (audio) {
      const int64_t until = static_cast<int64_t>(std::llround((i + 1) / fps * rate));
      auto tone = Tone(static_cast<int>(until - sent), rate, channels, 1000, 8000, sent);
      ASSERT_EQ(enc.AddAudio(tone.data(), static_cast<int32_t>(tone.size() * 2), 0, 0), Ok);
      sent = until;
    }
  }
}

}  // namespace vexlo::test
