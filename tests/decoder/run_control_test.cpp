// Pause, Resume and Stop of a decoding run, from inside a callback and from another thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "decoder_test_util.h"

namespace vexlo::test {
namespace {

Decoder* g_decoder = nullptr;

class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_ = CreateDecoder(LongClip().c_str());
    g_decoder = decoder_;
    DecodeParams p = Collector::Params(PixelI420);
    decoder_->SetDecodeParams(&p);
    // FFmpeg's own decoder threads synchronise in ways ThreadSanitizer cannot see (the libraries are not
    // instrumented); with one decoder thread only this test's threads and the run remain.
    decoder_->SetOption("threads", "1");
    Collector::Reset(PixelI420, 64, 48);
  }
  void TearDown() override {
    FreeDecoder(decoder_);
    g_decoder = nullptr;
  }
  Decoder* decoder_ = nullptr;
};

TEST_F(RunControl, ClosedDecoderAnswersNotInitialized) {
  EXPECT_EQ(decoder_->Pause(), NotInitialized);
  EXPECT_EQ(decoder_->Resume(), NotInitialized);
  EXPECT_EQ(decoder_->Stop(), NotInitialized);
  EXPECT_EQ(decoder_->Play(nullptr), NotInitialized);
  EXPECT_EQ(decoder_->SetVolume(50), NotInitialized);
  EXPECT_EQ(decoder_->GetState(), Stopped);
  ASSERT_EQ(decoder_->Open(), Ok);
  EXPECT_EQ(decoder_->Pause(), Ok);  // nothing going: no change
  EXPECT_EQ(decoder_->GetState(), Stopped);
  EXPECT_EQ(decoder_->Resume(), Ok);
  EXPECT_EQ(decoder_->GetState(), Stopped);
}

// Paused from its own picture callback, resumed from another thread: the run waits, then goes on where
// it was and still delivers every picture.
TEST_F(RunControl, PauseInCallbackResumeFromAnotherThread) {
  std::atomic<bool> resumed{false};
  Collector::Get().on_picture = [](size_t index) {
    if (index == 10) {
      EXPECT_EQ(g_decoder->Pause(), Ok);
      EXPECT_EQ(g_decoder->GetState(), Paused);
    }
    return true;
  };
  std::thread resumer([&] {
    while (decoder_->GetState() != Paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Collector::Get().pictures.size(), 11u);  // nothing delivered while paused
    resumed = true;
    EXPECT_EQ(decoder_->Resume(), Ok);
  });
  EXPECT_EQ(decoder_->Decode(), VideoEndReached);
  resumer.join();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(Collector::Get().pictures.size(), 300u);
  EXPECT_EQ(decoder_->GetState(), Stopped);
}

TEST_F(RunControl, StopFromAnotherThreadEndsTheRun) {
  Collector::Get().on_picture = [](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  };
  std::thread stopper([&] {
    while (decoder_->GetState() != Decoding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(decoder_->Stop(), Ok);
  });
  EXPECT_EQ(decoder_->Decode(), Ok);
  stopper.join();
  EXPECT_LT(Collector::Get().pictures.size(), 300u);
  EXPECT_EQ(Collector::Get().ends, 1);
  EXPECT_EQ(decoder_->GetState(), Stopped);
}

TEST_F(RunControl, StopInCallbackEndsTheRunAtOnce) {
  Collector::Get().on_picture = [](size_t index) {
    if (index == 5) g_decoder->Stop();
    return true;
  };
  EXPECT_EQ(decoder_->Decode(), Ok);
  EXPECT_EQ(Collector::Get().pictures.size(), 6u);
}

// GetPosition from another thread while a run decodes (and while it reopens the file at its start)
// reads a position that is always one the run has reached, never clocks in the middle of being moved;
// the ThreadSanitizer pass checks that nothing is read unguarded.
TEST_F(RunControl, PositionFromAnotherThreadDuringARun) {
  ASSERT_EQ(decoder_->Open(), Ok);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    do {
      double position = -1.0;
      if (decoder_->GetPosition(&position)) {
        EXPECT_GE(position, 0.0);
        EXPECT_LE(position, 12.5);
      }
    } while (!done);
  });
  EXPECT_EQ(decoder_->Decode(), VideoEndReached);
  done = true;
  reader.join();
  double position = 0.0;
  ASSERT_TRUE(decoder_->GetPosition(&position));
  EXPECT_NEAR(position, 11.96, 0.05);  // where the run ended: the last picture
}

}  // namespace
}  // namespace vexlo::test
