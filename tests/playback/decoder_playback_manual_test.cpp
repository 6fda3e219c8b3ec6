// The Decoder's playback on generated files, on a manual sound device and a manual clock: playing to
// the end, pause, Stop and Play again, sound only, no window, seeking, the host stopping, closing,
// replaying or freeing from its end-message handler and from the picture callback, and the positions a
// playback reports and resumes from. Every figure is exact: time moves only when the test moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "manual_playback.h"

namespace {

using vexlo::DecoderImpl;
using vexlo::test::Fixture;
using vexlo::test::ManualPlayback;

// 3 s, 25 pictures a second (75 pictures, the last at 2.96 s) with 22050 Hz mono sound.
std::string AvClip() {
  return Fixture("play_av_3s.mp4",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                 "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 "
                 "-c:v mpeg4 -g 12 -c:a aac -b:a 64k");
}
std::string SoundClip() {
  return Fixture("play_sound_1s.wav", "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=1 -c:a pcm_s16le");
}
// The sound as ffmpeg decodes it, in the layout the device receives.
std::vector<uint8_t> DecodedSound(const std::string& clip, const std::string& name) {
  const std::string path = vexlo::test::OutputPath(name);
  int status = -1;
  vexlo::test::Run("ffmpeg -v error -y -i " + vexlo::test::Quote(clip) + " -f s16le -ac 1 -ar 22050 " +
                       vexlo::test::Quote(path),
                   &status);
  EXPECT_EQ(status, 0);
  return vexlo::test::ReadFile(path);
}

constexpr double kBytesPerSecond = 2.0 * 22050;  // the clips' sound as delivered: 16-bit mono

// Every picture from first to last exactly once, in order.
void ExpectEveryPictureOnce(const std::vector<long>& numbers, long first, long last) {
  ASSERT_EQ(numbers.size(), static_cast<size_t>(last - first + 1));
  for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], first + static_cast<long>(i)) << "at " << i;
}

// The sound clock counts what the renderer refilled, every 30 ms, and the pacing loop looks at it every
// pass (10 ms) and the test's steps are 10 ms: an end due at a moment comes within these after it.
constexpr uint64_t kEndLatencyMs = vexlo::DirectSoundAudioRenderer::kTickMs + vexlo::PlaybackEngine::kIdlePassMs +
                                   ManualPlayback::kStepMs;

TEST(DecoderPlaybackManual, PlaysEveryPictureAndTheWholeSoundThenOneEndMessage) {
  ManualPlayback p(AvClip());
  EXPECT_EQ(p.decoder().GetState(), vexlo::Stopped);
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  ASSERT_TRUE(p.RunToTheEnd());
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);  // nothing late, so nothing dropped
  std::lock_guard<std::mutex> guard(p.log().lock);
  EXPECT_EQ(p.log().messages, 1);
  EXPECT_EQ(p.log().state_at_message, vexlo::Playing);
  // The sound up to the end of the last picture (2.96 s + 0.04 s) was played before the message.
  const uint64_t end = p.log().message_at - start;
  EXPECT_GE(end, 3000u);
  EXPECT_LE(end, 3000u + kEndLatencyMs);
  EXPECT_GE(static_cast<double>(p.log().heard_at_message), 3.0 * kBytesPerSecond);
  // Each picture is handed over before its time, by at most two frames and a pass: the pacing sleeps
  // half the lead and shows the next picture at once.
  for (size_t i = 0; i < p.log().starts.size(); ++i) {
    const double due_ms = p.log().starts[i] * 1000.0;
    const double at_ms = static_cast<double>(p.log().at[i] - start);
    EXPECT_LE(at_ms, due_ms) << "picture " << i;
    EXPECT_GE(at_ms, due_ms - 80.0 - vexlo::DirectSoundAudioRenderer::kTickMs) << "picture " << i;
  }
}

TEST(DecoderPlaybackManual, APauseShiftsTheEndAndShowsNothing) {
  ManualPlayback p(AvClip());
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(1000);
  EXPECT_EQ(p.decoder().Pause(), vexlo::Ok);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Paused);
  const size_t at_pause = p.Shown();
  double position = -1.0;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  p.Run(1000);
  EXPECT_EQ(p.Shown(), at_pause);
  double paused_position = -1.0;
  ASSERT_TRUE(p.decoder().GetPosition(&paused_position));
  EXPECT_EQ(paused_position, position);
  EXPECT_EQ(p.decoder().Resume(), vexlo::Ok);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  ASSERT_TRUE(p.RunToTheEnd());
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
  std::lock_guard<std::mutex> guard(p.log().lock);
  const uint64_t end = p.log().message_at - start;
  EXPECT_GE(end, 4000u);
  EXPECT_LE(end, 4000u + kEndLatencyMs);
}

TEST(DecoderPlaybackManual, PlayAfterStopResumesAtThePictureAfterTheLastShown) {
  ManualPlayback p(AvClip());
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(1200);
  EXPECT_EQ(p.decoder().Stop(), vexlo::Ok);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Stopped);
  const size_t first_run = p.Shown();
  p.Run(100);
  EXPECT_EQ(p.Shown(), first_run);  // nothing after Stop returned
  double position = -1.0;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  {
    std::lock_guard<std::mutex> guard(p.log().lock);
    EXPECT_DOUBLE_EQ(position, p.log().media.back());  // the last picture handed over
  }
  EXPECT_GT(position, 1.1);
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  ASSERT_TRUE(p.RunToTheEnd());
  // The two runs together: every picture once, none repeated at the resume and none skipped.
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
  std::lock_guard<std::mutex> guard(p.log().lock);
  // The second run's times start again near 0: the first is the picture after the last shown.
  EXPECT_NEAR(p.log().starts[first_run], 0.04, 1e-9);
  const double end_ms = static_cast<double>(p.log().message_at - start);
  EXPECT_GE(end_ms, (3.0 - position) * 1000.0 - 1.0);
  EXPECT_LE(end_ms, (3.0 - position) * 1000.0 + kEndLatencyMs);
  EXPECT_EQ(p.log().messages, 1);
}

TEST(DecoderPlaybackManual, ASoundOnlyFileEndsWithOneMessageOnceItsWholeSoundIsPlayed) {
  const std::string clip = SoundClip();
  ManualPlayback p(clip);
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(500);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  double position = -1.0;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  EXPECT_NEAR(position, 0.5, 0.031);  // the sound played, counted at the renderer's 30 ms refills
  ASSERT_TRUE(p.RunToTheEnd(3000));
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  EXPECT_DOUBLE_EQ(position, 1.0);  // the end of the sound, not of the silence after it
  const std::vector<uint8_t> oracle = DecodedSound(clip, "manual_sound_only.raw");
  std::lock_guard<std::mutex> guard(p.log().lock);
  EXPECT_EQ(p.log().messages, 1);
  EXPECT_EQ(p.log().state_at_message, vexlo::Playing);
  EXPECT_TRUE(p.log().starts.empty());
  const uint64_t end = p.log().message_at - start;
  EXPECT_GE(end, 1000u);
  EXPECT_LE(end, 1000u + kEndLatencyMs);
  // The device played the whole decoded sound, in order, before the message.
  ASSERT_GE(p.log().heard_at_message, oracle.size());
  const std::vector<uint8_t> heard = p.sound().Heard();
  EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), heard.begin()));
}

// An MP3 whose cover picture is stored as an attached picture: the sound is what plays, to its end.
TEST(DecoderPlaybackManual, AnMp3WithACoverPicturePlaysItsWholeSound) {
  const std::string clip = Fixture("play_cover.mp3",
                                   "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=1 "
                                   "-f lavfi -i testsrc2=size=32x32:duration=0.04 -map 0:a -map 1:v "
                                   "-c:a libmp3lame -ac 1 -c:v mjpeg -frames:v 1 -disposition:v attached_pic");
  ManualPlayback p(clip);
  EXPECT_EQ(p.decoder().Info().videoCount, 1);  // the cover is still described
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  ASSERT_TRUE(p.RunToTheEnd(3000));
  EXPECT_EQ(p.decoder().GetState(), vexlo::Stopped);
  const std::vector<uint8_t> oracle = DecodedSound(clip, "manual_cover.raw");
  std::lock_guard<std::mutex> guard(p.log().lock);
  EXPECT_EQ(p.log().messages, 1);
  EXPECT_TRUE(p.log().starts.empty());
  EXPECT_GE(p.log().message_at - start, static_cast<uint64_t>(oracle.size() * 1000 / kBytesPerSecond));
  EXPECT_EQ(p.log().state_at_message, vexlo::Playing);
  // The device played the whole decoded sound, in order, before the message.
  ASSERT_GE(p.log().heard_at_message, oracle.size());
  const std::vector<uint8_t> heard = p.sound().Heard();
  EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), heard.begin()));
}

TEST(DecoderPlaybackManual, WithoutAWindowPicturesPlayOnTheTickClockAndTheEndShowsInTheState) {
  ManualPlayback p(AvClip());
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(nullptr), vexlo::Ok);
  ASSERT_TRUE(p.RunToTheEnd());
  const uint64_t end = p.clock().Now() - start;
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
  EXPECT_EQ(p.Messages(), 0);
  EXPECT_TRUE(p.sound().Heard().empty());
  // The last picture (2.96 s) is handed over up to two frames early and ends the pictures at once.
  EXPECT_GE(end, 2960u - 80u);
  EXPECT_LE(end, 2960u + ManualPlayback::kStepMs);
}

TEST(DecoderPlaybackManual, SeekDuringPlaybackPlaysOnFromThePictureAfterTheTarget) {
  ManualPlayback p(AvClip());
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(500);
  const size_t before = p.Shown();
  ASSERT_TRUE(p.decoder().Seek(2.0));
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  const uint64_t start = p.clock().Now();
  ASSERT_TRUE(p.RunToTheEnd());
  std::lock_guard<std::mutex> guard(p.log().lock);
  // The seek hands over the picture at the target (media time), then playback goes on with the next.
  ASSERT_GT(p.log().starts.size(), before + 2);
  EXPECT_DOUBLE_EQ(p.log().starts[before], 2.0);
  EXPECT_NEAR(p.log().starts[before + 1], 0.04, 1e-9);
  EXPECT_EQ(p.log().starts.size(), before + 1 + 24);  // 2.04 s to 2.96 s
  const uint64_t end = p.log().message_at - start;
  EXPECT_GE(end, 1000u);
  EXPECT_LE(end, 1000u + kEndLatencyMs);
  EXPECT_EQ(p.log().messages, 1);
}

TEST(DecoderPlaybackManual, PlayDuringAPausedPlaybackStartsANewOneFromThere) {
  ManualPlayback p(AvClip());
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(800);
  ASSERT_EQ(p.decoder().Pause(), vexlo::Ok);
  double position = 0;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  const size_t before = p.Shown();
  const uint64_t start = p.clock().Now();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  EXPECT_EQ(p.decoder().Resume(), vexlo::Ok);  // playing: nothing to resume
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  ASSERT_TRUE(p.RunToTheEnd());
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
  std::lock_guard<std::mutex> guard(p.log().lock);
  ASSERT_GT(p.log().starts.size(), before);
  EXPECT_NEAR(p.log().starts[before], 0.04, 1e-9);
  const double end_ms = static_cast<double>(p.log().message_at - start);
  EXPECT_GE(end_ms, (3.0 - position) * 1000.0 - 1.0);
  EXPECT_LE(end_ms, (3.0 - position) * 1000.0 + kEndLatencyMs);
  EXPECT_EQ(p.log().messages, 1);
}

// Where a playback stands is the last picture the host was handed: during it, paused, stopped, and
// after a seek the picture the seek handed over; playback then goes on with the next picture.
TEST(DecoderPlaybackManual, ThePositionIsTheLastPictureHandedOver) {
  ManualPlayback p(AvClip());
  double position = -1.0;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  EXPECT_EQ(position, 0.0);
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  for (int i = 0; i < 4; ++i) {
    p.Run(230);
    ASSERT_TRUE(p.decoder().GetPosition(&position));
    std::lock_guard<std::mutex> guard(p.log().lock);
    EXPECT_DOUBLE_EQ(position, p.log().media.back());
  }
  ASSERT_EQ(p.decoder().Stop(), vexlo::Ok);
  ASSERT_TRUE(p.decoder().Seek(2.5));
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  {
    std::lock_guard<std::mutex> guard(p.log().lock);
    EXPECT_DOUBLE_EQ(position, p.log().starts.back());  // the seek's picture, at its media time
    EXPECT_NEAR(position, 2.5, 0.04);
  }
  const size_t before = p.Shown();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(100);
  std::lock_guard<std::mutex> guard(p.log().lock);
  ASSERT_GT(p.log().media.size(), before);
  EXPECT_NEAR(p.log().media[before], position + 0.04, 1e-9);
}

// The sound feed reads two seconds ahead. A playback stopped before its position has left 0 must not
// leave the next one that far ahead: its sound starts where its pictures do. The clip's level rises
// with time, so the level heard tells where in the file the sound came from.
TEST(DecoderPlaybackManual, PlayAfterAnEarlyStopStartsTheSoundWithThePictures) {
  const std::string clip = Fixture("play_ramp_3s.mp4",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                                   "-f lavfi -i 'aevalsrc=0.1+0.8*t/3:s=22050:d=3' "
                                   "-c:v mpeg4 -g 12 -c:a aac -b:a 96k");
  ManualPlayback p(clip);
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  EXPECT_EQ(p.decoder().Stop(), vexlo::Ok);
  double position = -1;
  ASSERT_TRUE(p.decoder().GetPosition(&position));
  ASSERT_LT(position, 0.5);
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(500);
  const std::vector<uint8_t> heard = p.sound().Heard();
  // 0.2 s into what was heard (mono, 22050 a second), past the sound encoder's fade-in.
  const size_t at = 2 * 4410;
  ASSERT_LT(at + 2, heard.size());
  int16_t level;
  std::memcpy(&level, heard.data() + at, 2);
  const double from_s = (level / 32767.0 - 0.1) * 3.0 / 0.8 - 0.2;
  EXPECT_NEAR(from_s, position, 0.25) << "the sound started " << from_s << " s into the file";
}

// A Matroska file whose timestamps start at 1.2 s, with reordered pictures whose first packets carry
// no decoding timestamp: Play after Stop still goes on with the picture after the last one shown.
TEST(DecoderPlaybackManual, PlayAfterStopResumesRightWhenTheTimestampsStartLate) {
  const std::string clip = Fixture("play_late_start.mkv",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                                   "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 "
                                   "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k -output_ts_offset 1.2");
  ManualPlayback p(clip);
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  p.Run(1000);
  ASSERT_EQ(p.decoder().Stop(), vexlo::Ok);
  const size_t first_run = p.Shown();
  ASSERT_EQ(p.decoder().Play(p.window()), vexlo::Ok);
  ASSERT_TRUE(p.RunToTheEnd());
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
  std::lock_guard<std::mutex> guard(p.log().lock);
  ASSERT_GT(p.log().starts.size(), first_run);
  EXPECT_NEAR(p.log().starts[first_run], 0.04, 1e-9);
}

enum class InHandler { Stop, Close, PlayOnce, Free };
class FromTheEndHandler : public ::testing::TestWithParam<InHandler> {};
TEST_P(FromTheEndHandler, TheHostMayStopCloseReplayOrFreeTheDecoder) {
  ManualPlayback p(AvClip());
  DecoderImpl* d = &p.decoder();
  p.log().on_message = [&, d] {
    switch (GetParam()) {
      case InHandler::Stop: d->Stop(); break;
      case InHandler::Close: d->Close(); break;
      case InHandler::PlayOnce:
        if (p.log().messages == 1) d->Play(p.window());
        break;
      case InHandler::Free: {
        delete d;
        std::lock_guard<std::mutex> guard(p.log().lock);
        p.log().freed = true;
        break;
      }
    }
  };
  ASSERT_TRUE(d->Seek(2.4));  // the end comes after 0.6 s
  ASSERT_EQ(d->Play(p.window()), vexlo::Ok);
  ASSERT_TRUE(p.RunUntil([&] { return p.Messages() >= 1; }, 2000));
  switch (GetParam()) {
    case InHandler::Stop: EXPECT_TRUE(p.RunToTheEnd(100)); break;
    case InHandler::Close:
      EXPECT_TRUE(p.RunToTheEnd(100));
      EXPECT_EQ(d->Play(p.window()), vexlo::NotInitialized);
      break;
    case InHandler::PlayOnce:
      // Played again from the end: it ends at once, with a second message.
      EXPECT_TRUE(p.RunUntil([&] { return p.Messages() >= 2; }, 1000));
      EXPECT_TRUE(p.RunToTheEnd(200));
      break;
    case InHandler::Free:
      EXPECT_TRUE(p.RunUntil(
          [&] {
            std::lock_guard<std::mutex> guard(p.log().lock);
            return p.log().freed;
          },
          100));
      break;
  }
  p.Run(200);
  std::lock_guard<std::mutex> guard(p.log().lock);
  EXPECT_EQ(p.log().state_at_message, vexlo::Playing);
  EXPECT_EQ(p.log().messages, GetParam() == InHandler::PlayOnce ? 2 : 1);
}
INSTANTIATE_TEST_SUITE_P(Actions, FromTheEndHandler,
                         ::testing::Values(InHandler::Stop, InHandler::Close, InHandler::PlayOnce, InHandler::Free));

TEST(DecoderPlaybackManual, StopFromThePictureCallbackEndsPlaybackThere) {
  ManualPlayback p(AvClip());
  DecoderImpl* d = &p.decoder();
  p.log().on_picture = [d](size_t count) {
    if (count == 10) d->Stop();
  };
  ASSERT_EQ(d->Play(p.window()), vexlo::Ok);
  ASSERT_TRUE(p.RunToTheEnd(2000));
  p.Run(300);
  EXPECT_EQ(p.Shown(), 10u);
  EXPECT_EQ(p.Messages(), 0);
}

TEST(DecoderPlaybackManual, PlayIsRefusedDuringARunAndARunStopsAPlayback) {
  ManualPlayback p(AvClip());
  DecoderImpl* d = &p.decoder();
  vexlo::ResultCode play_from_run = -1;
  p.log().on_picture = [&, d](size_t count) {
    if (count == 1) play_from_run = d->Play(nullptr);
  };
  d->Decode();  // a whole run, to the end of the file
  EXPECT_EQ(play_from_run, vexlo::NotInitialized);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  p.log().on_picture = nullptr;
  ASSERT_EQ(d->Play(p.window()), vexlo::Ok);
  p.Run(300);
  d->Decode();  // stops the playback first
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  const size_t after_run = p.Shown();
  p.Run(200);
  EXPECT_EQ(p.Shown(), after_run);
}

bool RefuseInfo(vexlo::MediaInfo*) { return false; }

TEST(DecoderPlaybackManual, ARefusedDescriptionIsReportedButPlaybackStarts) {
  ManualPlayback p(AvClip(), {}, &RefuseInfo);
  EXPECT_EQ(p.decoder().Play(p.window()), vexlo::InfoRefused);
  EXPECT_EQ(p.decoder().GetState(), vexlo::Playing);
  EXPECT_EQ(p.decoder().SetVolume(50), vexlo::Ok);
  {
    std::lock_guard<std::mutex> guard(p.sound().lock);
    EXPECT_EQ(p.sound().attenuation, -700);
  }
  EXPECT_EQ(p.decoder().Stop(), vexlo::Ok);
  DecoderImpl closed(AvClip().c_str(), vexlo::MakePlayerFactory());
  EXPECT_EQ(closed.Play(p.window()), vexlo::NotInitialized);
  EXPECT_EQ(closed.Pause(), vexlo::NotInitialized);
  EXPECT_EQ(closed.Resume(), vexlo::NotInitialized);
  EXPECT_EQ(closed.Stop(), vexlo::NotInitialized);
  EXPECT_EQ(closed.SetVolume(10), vexlo::NotInitialized);
  EXPECT_EQ(closed.GetState(), vexlo::Stopped);
  // A Decoder made without players cannot play.
  DecoderImpl unplayable(AvClip().c_str());
  vexlo::DecodeParams params{};
  params.decodeVideo = 1;
  params.pixelType = vexlo::PixelRGB32;
  unplayable.SetDecodeParams(&params);
  ASSERT_EQ(unplayable.Open(), vexlo::Ok);
  EXPECT_EQ(unplayable.Play(p.window()), vexlo::NotInitialized);
  EXPECT_EQ(unplayable.GetState(), vexlo::Stopped);
}

// Pauses and resumes from another thread at moments that fall anywhere in the pacing thread's pass,
// decoding included; with one frame thread the decoder has no delay to hide a lost picture behind.
// Time moves only between the pacing thread's steps, and never while a pause or a resume is half done,
// so no picture is ever late: every picture must be handed over exactly once.
TEST(DecoderPlaybackManual, PausesLandingAnywhereLoseNoPicture) {
  ManualPlayback p(AvClip(), {{"threads", "1"}});
  DecoderImpl* d = &p.decoder();
  ASSERT_EQ(d->Play(p.window()), vexlo::Ok);
  std::atomic<bool> done{false};
  std::atomic<int> pauses{0};
  std::thread host([&] {
    std::mt19937 rng(20261223u);
    while (!done) {
      {
        std::lock_guard<std::mutex> guard(p.move_lock());
        if (d->Pause() == vexlo::Ok && d->GetState() == vexlo::Paused) ++pauses;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
      {
        std::lock_guard<std::mutex> guard(p.move_lock());
        d->Resume();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    }
  });
  p.Run(2000);
  done = true;
  host.join();
  d->Resume();
  ASSERT_TRUE(p.RunToTheEnd());
  EXPECT_GT(pauses.load(), 0);
  ExpectEveryPictureOnce(p.Numbers(), 0, 74);
}

}  // namespace
