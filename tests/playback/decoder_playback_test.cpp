// The Decoder's playback on generated files, through the exports as a host sees it: playing to the end
// in real time, pause, Stop and Play again, sound only, no window, the host stopping or closing from
// its end-message handler and from the picture callback, and a stress of random calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "vexlo.h"
#include "support/host_window.h"

namespace {

using vexlo::Decoder;
using vexlo::test::Fixture;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class F>
bool WaitFor(F cond, int timeout_ms) {
  const int64_t end = NowMs() + timeout_ms;
  while (!cond()) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string AvClip() {
  return Fixture("play_av_3s.mp4",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                 "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 "
                 "-c:v mpeg4 -g 12 -c:a aac -b:a 64k");
}
std::string SoundClip() {
  return Fixture("play_sound_1s.wav", "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=1 -c:a pcm_s16le");
}

// What the host saw. Callbacks are plain functions, so the state is global.
enum class InHandler { Nothing, Stop, Close, PlayOnce, Free };
struct Host {
  std::mutex lock;
  std::vector<double> starts;  // picture times handed over, in order
  int messages = 0;
  int32_t state_at_message = 0;
  Decoder* decoder = nullptr;
  InHandler in_handler = InHandler::Nothing;
  int stop_at_picture = -1;
  bool play_in_picture = false;
  vexlo::ResultCode play_from_run = -1;
  std::atomic<bool> freed{false};
};
Host* h = nullptr;

bool OnPicture(double start, double, vexlo::VFrameData* picture) {
  EXPECT_NE(picture, nullptr);
  if (picture != nullptr) {
    EXPECT_NE(picture->data[0], nullptr);
  }
  int count;
  {
    std::lock_guard<std::mutex> guard(h->lock);
    h->starts.push_back(start);
    count = static_cast<int>(h->starts.size());
  }
  if (h->play_in_picture) {  // during a Decode run: playback is refused
    std::lock_guard<std::mutex> guard(h->lock);
    h->play_from_run = h->decoder->Play(nullptr);
    h->play_in_picture = false;
  }
  if (count == h->stop_at_picture) h->decoder->Stop();
  return true;
}

intptr_t OnMessage(vexlo::HostWindowHandle, uint32_t message, uintptr_t, intptr_t);
vexlo::test::TestWindow g_window{&OnMessage};
bool RefuseInfo(vexlo::MediaInfo*) { return false; }

intptr_t OnMessage(vexlo::HostWindowHandle, uint32_t message, uintptr_t, intptr_t) {
  if (message != vexlo::PlaybackEndMessage) return 0;
  InHandler action;
  {
    std::lock_guard<std::mutex> guard(h->lock);
    ++h->messages;
    h->state_at_message = h->decoder->GetState();
    action = h->in_handler;
    if (action == InHandler::PlayOnce) h->in_handler = InHandler::Nothing;
  }
  switch (action) {
    case InHandler::Stop: h->decoder->Stop(); break;
    case InHandler::Close: h->decoder->Close(); break;
    case InHandler::PlayOnce: h->decoder->Play(g_window.Handle()); break;
    case InHandler::Free:
      vexlo::FreeDecoder(h->decoder);
      h->freed = true;
      break;
    case InHandler::Nothing: break;
  }
  return 0;
}


class DecoderPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if !defined(_WIN32)
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", vexlo::test::OutputPath("decoder_playback_sound.raw").c_str(), 1);
#endif
  }
  void SetUp() override { h = new Host; }
  void TearDown() override {
    if (h->decoder != nullptr && !h->freed) vexlo::FreeDecoder(h->decoder);
    delete h;
    h = nullptr;
  }
  Decoder* Open(const std::string& path, vexlo::InfoCallback info = nullptr) {
    Decoder* d = vexlo::CreateDecoder(path.c_str());
    EXPECT_NE(d, nullptr);
    vexlo::DecodeParams params{};
    params.decodeVideo = 1;
    params.decodeAudio = 1;
    params.pixelType = vexlo::PixelRGB32;
    params.videoCallback = &OnPicture;
    params.infoCallback = info;
    EXPECT_EQ(d->SetDecodeParams(&params), vexlo::Ok);
    EXPECT_EQ(d->Open(), vexlo::Ok);
    h->decoder = d;
    return d;
  }
  size_t Shown() {
    std::lock_guard<std::mutex> guard(h->lock);
    return h->starts.size();
  }
  // Pictures of a 25 per second stream, by number; checks they came in order without repeats.
  std::vector<long> Numbers() {
    std::lock_guard<std::mutex> guard(h->lock);
    std::vector<long> n;
    for (double s : h->starts) n.push_back(std::lround(s * 25.0));
    return n;
  }
};

void ExpectInOrder(const std::vector<long>& numbers) {
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_GT(numbers[i], numbers[i - 1]) << "at " << i;
}

TEST_F(DecoderPlayback, PlaysToTheEndInRealTimeWithOneEndMessage) {
  Decoder* d = Open(AvClip());
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  const int64_t start = NowMs();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 8000));
  const int64_t wall = NowMs() - start;
  EXPECT_GT(wall, 2600);
  EXPECT_LT(wall, 4000);
  const std::vector<long> numbers = Numbers();
  ExpectInOrder(numbers);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 74);  // every picture shown or dropped, up to the last
  EXPECT_GE(numbers.size(), 70u);
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->messages, 1);
  EXPECT_EQ(h->state_at_message, vexlo::Playing);
}

TEST_F(DecoderPlayback, APauseShiftsTheEndAndShowsNothing) {
  Decoder* d = Open(AvClip());
  const int64_t start = NowMs();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(d->Pause(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Paused);
  const size_t at_pause = Shown();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LE(Shown(), at_pause + 1);
  EXPECT_EQ(d->Resume(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 9000));
  const int64_t wall = NowMs() - start;
  EXPECT_GT(wall, 3600);
  EXPECT_LT(wall, 5000);
  EXPECT_EQ(Numbers().back(), 74);
}

TEST_F(DecoderPlayback, PlayAfterStopGoesOnWhereItStopped) {
  Decoder* d = Open(AvClip());
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(d->Stop(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  const size_t first_run = Shown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Shown(), first_run);  // nothing after Stop returned
  double position = -1;
  ASSERT_TRUE(d->GetPosition(&position));
  EXPECT_GT(position, 0.9);
  EXPECT_LT(position, 1.8);
  const int64_t start = NowMs();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 8000));
  const int64_t wall = NowMs() - start;
  EXPECT_NEAR(wall, (3.0 - position) * 1000.0 + 200.0, 500.0);
  // The second run's times start again near 0, at the position where it began.
  std::lock_guard<std::mutex> guard(h->lock);
  ASSERT_GT(h->starts.size(), first_run);
  EXPECT_LT(h->starts[first_run], 0.2);
  const size_t total = h->starts.size();
  EXPECT_GT(total, 65u);
  EXPECT_LT(total, 80u);  // not from the beginning again
}

TEST_F(DecoderPlayback, ASoundOnlyFilePlaysUntilStop) {
  Decoder* d = Open(SoundClip());
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the end of its sound
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  EXPECT_EQ(d->Stop(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->messages, 0);
  EXPECT_TRUE(h->starts.empty());
}

#if !defined(_WIN32)
// What reached the device, byte for byte, as SDL's disk driver writes it to a file. DirectSound has
// no such driver: on Windows the byte-exact checks are the renderer's, on the manual device.
// What reached the sound device against ffmpeg's own decoding of the file. The level never touches 0,
// so the device's silence before and after is told apart from the sound.
TEST_F(DecoderPlayback, TheDeviceReceivesTheDecodedSoundInOrder) {
  const std::string clip = Fixture("play_level_1s.wav",
                                   "-f lavfi -i 'aevalsrc=0.3+0.2*sin(2*PI*440*t):s=22050:d=1' -c:a pcm_s16le");
  const std::string heard_path = vexlo::test::OutputPath("decoder_playback_heard.raw");
  setenv("SDL_DISKAUDIOFILE", heard_path.c_str(), 1);
  Decoder* d = Open(clip);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  d->SetVolume(200);  // no attenuation from here on; what played before it is 0.7 dB down
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(d->Stop(), vexlo::Ok);
  vexlo::FreeDecoder(d);  // closes the device, so the file is complete
  h->decoder = nullptr;
  setenv("SDL_DISKAUDIOFILE", vexlo::test::OutputPath("decoder_playback_sound.raw").c_str(), 1);

  const std::string oracle_path = vexlo::test::OutputPath("decoder_playback_oracle.raw");
  int status = -1;
  vexlo::test::Run("ffmpeg -v error -y -i " + vexlo::test::Quote(clip) + " -f s16le -ac 1 -ar 22050 " +
                       vexlo::test::Quote(oracle_path),
                   &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> oracle = vexlo::test::ReadFile(oracle_path);
  std::vector<uint8_t> heard = vexlo::test::ReadFile(heard_path);
  size_t begin = 0, end = heard.size();
  while (begin < end && heard[begin] == 0) ++begin;
  while (end > begin && heard[end - 1] == 0) --end;
  begin -= begin % 2;
  end += end % 2;
  ASSERT_EQ(end - begin, oracle.size()) << "every sample once, nothing more";
  const double attenuated = std::pow(10.0, -70 / 2000.0);
  size_t exact = 0;
  for (size_t i = 0; i + 1 < oracle.size(); i += 2) {
    int16_t want, got;
    std::memcpy(&want, oracle.data() + i, 2);
    std::memcpy(&got, heard.data() + begin + i, 2);
    if (got == want) {
      ++exact;
    } else {
      // The device applies the gain in 16.16 fixed point and floors: the gain is short by up to
      // 1/65536, and the product by up to one more step.
      ASSERT_NEAR(got, want * attenuated, 1.0 + std::abs(want) / 65536.0) << "sample " << i / 2;
    }
  }
  EXPECT_GT(exact, oracle.size() / 4);  // the volume change took effect
}

// The sound feed reads two seconds ahead. A playback stopped before its position has left 0 must not
// leave the next one that far ahead: its sound starts where its pictures do. The clip's level rises
// with time, so the level heard tells where in the file the sound came from.
TEST_F(DecoderPlayback, PlayAfterAnEarlyStopStartsTheSoundWithThePictures) {
  const std::string clip = Fixture("play_ramp_3s.mp4",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                                   "-f lavfi -i 'aevalsrc=0.1+0.8*t/3:s=22050:d=3' "
                                   "-c:v mpeg4 -g 12 -c:a aac -b:a 96k");
  Decoder* d = Open(clip);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  EXPECT_EQ(d->Stop(), vexlo::Ok);
  double position = -1;
  ASSERT_TRUE(d->GetPosition(&position));
  ASSERT_LT(position, 0.5);  // a picture or two at most (0 exactly when stopped within the first)
  const std::string heard_path = vexlo::test::OutputPath("decoder_playback_early_stop.raw");
  setenv("SDL_DISKAUDIOFILE", heard_path.c_str(), 1);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  vexlo::FreeDecoder(d);
  h->decoder = nullptr;
  setenv("SDL_DISKAUDIOFILE", vexlo::test::OutputPath("decoder_playback_sound.raw").c_str(), 1);
  const std::vector<uint8_t> heard = vexlo::test::ReadFile(heard_path);
  size_t first = 0;
  while (first + 1 < heard.size() && heard[first] == 0 && heard[first + 1] == 0) first += 2;
  // 0.2 s into what was heard (mono, 22050 a second), past the sound encoder's fade-in. The level says
  // where in the file that sound came from; it must be where the pictures went on, not two seconds on.
  const size_t at = first + 2 * 4410;
  ASSERT_LT(at + 2, heard.size());
  int16_t level;
  std::memcpy(&level, heard.data() + at, 2);
  const double from_s = (level / 32767.0 / std::pow(10.0, -70 / 2000.0) - 0.1) * 3.0 / 0.8 - 0.2;
  EXPECT_NEAR(from_s, position, 0.25) << "the sound started " << from_s << " s into the file";
}
#endif

TEST_F(DecoderPlayback, WithoutAWindowPicturesPlayAndTheEndShowsInTheState) {
  Decoder* d = Open(AvClip());
  ASSERT_EQ(d->Play(nullptr), vexlo::Ok);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 8000));
  EXPECT_EQ(Numbers().back(), 74);
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->messages, 0);
}

TEST_F(DecoderPlayback, SeekDuringPlaybackPlaysOnFromTheTarget) {
  Decoder* d = Open(AvClip());
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t before = Shown();
  const int64_t start = NowMs();
  ASSERT_TRUE(d->Seek(2.0));
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 5000));
  EXPECT_NEAR(static_cast<double>(NowMs() - start), 1000.0 + 200.0, 450.0);
  std::lock_guard<std::mutex> guard(h->lock);
  // The seek hands over the picture at the target (media time), then playback times start near 0.
  // Pictures the playback showed between the count above and the seek come first (times near 0.5 s).
  size_t at = before;
  while (at < h->starts.size() && h->starts[at] < 1.0) ++at;
  ASSERT_GT(h->starts.size(), at + 2);
  EXPECT_NEAR(h->starts[at], 2.0, 0.05);
  EXPECT_LT(h->starts[at + 1], 0.2);
  EXPECT_EQ(h->messages, 1);
}

TEST_F(DecoderPlayback, PlayDuringAPausedPlaybackStartsANewOneFromThere) {
  Decoder* d = Open(AvClip());
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_EQ(d->Pause(), vexlo::Ok);
  double position = 0;
  ASSERT_TRUE(d->GetPosition(&position));
  const size_t before = Shown();
  const int64_t start = NowMs();
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  EXPECT_EQ(d->Resume(), vexlo::Ok);  // playing: nothing to resume
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 5000));
  EXPECT_NEAR(static_cast<double>(NowMs() - start), (3.0 - position) * 1000.0 + 200.0, 450.0);
  std::lock_guard<std::mutex> guard(h->lock);
  ASSERT_GT(h->starts.size(), before);
  EXPECT_LT(h->starts[before], 0.2);
  EXPECT_EQ(h->messages, 1);
}

class FromTheEndHandler : public DecoderPlayback, public ::testing::WithParamInterface<InHandler> {};
TEST_P(FromTheEndHandler, TheHostMayStopCloseReplayOrFreeTheDecoder) {
  h->in_handler = GetParam();
  Decoder* d = Open(AvClip());
  ASSERT_TRUE(d->Seek(2.4));  // the end comes after about half a second
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(h->lock); return h->messages >= 1; }, 5000));
  switch (GetParam()) {
    case InHandler::Stop:
      EXPECT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 2000));
      break;
    case InHandler::Close:
      EXPECT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 2000));
      EXPECT_EQ(d->Play(g_window.Handle()), vexlo::NotInitialized);
      break;
    case InHandler::PlayOnce:
      // Played again from the end: it ends at once, with a second message.
      EXPECT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(h->lock); return h->messages >= 2; }, 5000));
      EXPECT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 3000));
      break;
    case InHandler::Free:
      EXPECT_TRUE(WaitFor([&] { return h->freed.load(); }, 2000));
      break;
    case InHandler::Nothing:
      break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // let the pacing thread wind down
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->state_at_message, vexlo::Playing);
  if (GetParam() != InHandler::PlayOnce) {
    EXPECT_EQ(h->messages, 1);
  }
}
INSTANTIATE_TEST_SUITE_P(Actions, FromTheEndHandler,
                         ::testing::Values(InHandler::Stop, InHandler::Close, InHandler::PlayOnce, InHandler::Free));

TEST_F(DecoderPlayback, StopFromThePictureCallbackEndsPlaybackThere) {
  h->stop_at_picture = 10;
  Decoder* d = Open(AvClip());
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Shown(), 10u);
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->messages, 0);
}

TEST_F(DecoderPlayback, PlayIsRefusedDuringARunAndARunStopsAPlayback) {
  Decoder* d = Open(AvClip());
  h->play_in_picture = true;
  d->Decode();  // a whole run, to the end of the file
  {
    std::lock_guard<std::mutex> guard(h->lock);
    EXPECT_EQ(h->play_from_run, vexlo::NotInitialized);
  }
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  d->Decode();  // stops the playback first
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  const size_t after_run = Shown();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Shown(), after_run);
}

TEST_F(DecoderPlayback, ARefusedDescriptionIsReportedButPlaybackStarts) {
  Decoder* d = Open(AvClip(), &RefuseInfo);
  EXPECT_EQ(d->Play(g_window.Handle()), vexlo::InfoRefused);
  EXPECT_EQ(d->GetState(), vexlo::Playing);
  EXPECT_EQ(d->SetVolume(50), vexlo::Ok);
  EXPECT_EQ(d->Stop(), vexlo::Ok);
  Decoder* closed = vexlo::CreateDecoder(AvClip().c_str());
  EXPECT_EQ(closed->Play(g_window.Handle()), vexlo::NotInitialized);
  EXPECT_EQ(closed->Pause(), vexlo::NotInitialized);
  EXPECT_EQ(closed->Resume(), vexlo::NotInitialized);
  EXPECT_EQ(closed->Stop(), vexlo::NotInitialized);
  EXPECT_EQ(closed->SetVolume(10), vexlo::NotInitialized);
  EXPECT_EQ(closed->GetState(), vexlo::Stopped);
  vexlo::FreeDecoder(closed);
}

// Random host calls during playback, then Close and FreeDecoder while it plays: no hang, no race, no
// leak (the sanitizer builds run this too).
TEST_F(DecoderPlayback, SurvivesRandomCallsAndBeingClosedOrFreedWhilePlaying) {
  Decoder* d = Open(AvClip());
  // A fixed sequence by default; VEXLO_STRESS_SEED explores others.
  const char* seed = std::getenv("VEXLO_STRESS_SEED");
  std::mt19937 rng(seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261222u);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  for (int i = 0; i < 200; ++i) {
    switch (rng() % 7) {
      case 0: d->Play(g_window.Handle()); break;
      case 1: d->Pause(); break;
      case 2: d->Resume(); break;
      case 3: d->Seek(static_cast<double>(rng() % 2800) / 1000.0); break;
      case 4: d->Stop(); break;
      case 5: d->SetVolume(rng() % 201); break;
      default: {
        const int32_t s = d->GetState();
        EXPECT_TRUE(s == vexlo::Stopped || s == vexlo::Paused || s == vexlo::Playing) << s;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 12));
  }
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(d->Close(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  EXPECT_EQ(d->Open(), vexlo::Ok);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  vexlo::FreeDecoder(d);
  h->decoder = nullptr;
}

}  // namespace

