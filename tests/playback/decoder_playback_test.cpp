// The Decoder's playback end to end, through the exports as a host sees it, in real time on SDL's disk
// driver: playing to the end, the sound that reaches the device, and stresses of random calls from the
// host's thread and from the end-message handler. The pacing, the positions and the host's handlers are
// checked exactly on manual time in decoder_playback_manual_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/host_window.h"
#include "vexlo.h"

namespace {

using vexlo::Decoder;
using vexlo::test::Fixture;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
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

// 3 s, 25 pictures a second (75 pictures) with 22050 Hz mono sound.
std::string AvClip() {
  return Fixture("play_av_3s.mp4",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 "
                 "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 "
                 "-c:v mpeg4 -g 12 -c:a aac -b:a 64k");
}
// How long SDL's disk driver waits after each callback: the length of one (512 samples at 22050 Hz) in
// whole milliseconds, as it would choose itself.
constexpr int kDiskDelayMs = 512 * 1000 / 22050;

// 1 s, so that a stress reaches the end of the pictures often.
std::string ShortClip() {
  return Fixture("play_av_1s.mp4",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 "
                 "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
                 "-c:v mpeg4 -g 12 -c:a aac -b:a 64k");
}

// What the host did on the end message, from the playback's thread.
enum class InHandler { Nothing, Play, Seek };

// What the host saw. Callbacks are plain functions, so the state is global. The picture log and the
// handler have locks of their own: the handler holds its lock while it calls the Decoder, and a Play or
// Seek there stops playbacks whose pacing thread may be in the picture callback meanwhile.
struct Host {
  std::mutex lock;             // starts, messages, state_at_message
  std::vector<double> starts;  // picture times handed over, in order
  int messages = 0;
  int32_t state_at_message = 0;
  Decoder* decoder = nullptr;
  std::mutex handler_lock;  // in_handler, done, seed
  InHandler in_handler = InHandler::Nothing;
  bool done = false;  // the test is about to free the Decoder: the handler leaves it alone
  std::mt19937 handler_rng{1};
};
Host* h = nullptr;

bool OnPicture(double start, double, vexlo::VFrameData* picture) {
  EXPECT_NE(picture, nullptr);
  if (picture != nullptr) {
    EXPECT_NE(picture->data[0], nullptr);
  }
  std::lock_guard<std::mutex> guard(h->lock);
  h->starts.push_back(start);
  return true;
}

intptr_t OnMessage(vexlo::HostWindowHandle, uint32_t message, uintptr_t, intptr_t);
vexlo::test::TestWindow g_window{&OnMessage};

intptr_t OnMessage(vexlo::HostWindowHandle, uint32_t message, uintptr_t, intptr_t) {
  if (message != vexlo::PlaybackEndMessage) return 0;
  {
    std::lock_guard<std::mutex> guard(h->lock);
    ++h->messages;
    h->state_at_message = h->decoder->GetState();
  }
  std::lock_guard<std::mutex> guard(h->handler_lock);
  if (h->done) return 0;
  switch (h->in_handler) {
    case InHandler::Play: h->decoder->Play(g_window.Handle()); break;  // a host that loops playback
    case InHandler::Seek: h->decoder->Seek(static_cast<double>(h->handler_rng() % 900) / 1000.0); break;
    case InHandler::Nothing: break;
  }
  return 0;
}

class DecoderPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if !defined(_WIN32)
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(kDiskDelayMs).c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", vexlo::test::OutputPath("decoder_playback_sound.raw").c_str(), 1);
#endif
  }
  void SetUp() override { h = new Host; }
  void TearDown() override {
    if (h->decoder != nullptr) FreeWhilePlaying();
    delete h;
    h = nullptr;
  }
  Decoder* Open(const std::string& path) {
    Decoder* d = vexlo::CreateDecoder(path.c_str());
    EXPECT_NE(d, nullptr);
    vexlo::DecodeParams params{};
    params.decodeVideo = 1;
    params.decodeAudio = 1;
    params.pixelType = vexlo::PixelRGB32;
    params.videoCallback = &OnPicture;
    EXPECT_EQ(d->SetDecodeParams(&params), vexlo::Ok);
    EXPECT_EQ(d->Open(), vexlo::Ok);
    h->decoder = d;
    return d;
  }
  void FreeWhilePlaying() {
    {
      std::lock_guard<std::mutex> guard(h->handler_lock);
      h->done = true;
    }
    vexlo::FreeDecoder(h->decoder);
    h->decoder = nullptr;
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
  // The bound is a hang guard: real time on a loaded machine has no upper limit.
  ASSERT_TRUE(WaitFor([&] { return d->GetState() == vexlo::Stopped; }, 30000));
  const int64_t wall = NowMs() - start;
  // The end waits until the sound clock reaches the end of the last picture (3.0 s). That clock counts
  // what the device consumed. SDL's disk driver takes one callback's worth (512 samples, 23.2 ms at
  // 22050 Hz) at once and then waits kDiskDelayMs: the first buffer to reach 3.0 s is taken that many
  // waits, less one, after the start.
  const double buffer_ms = 512 * 1000.0 / 22050;
  const double buffers = std::ceil(3000.0 / buffer_ms);
  EXPECT_GE(static_cast<double>(wall), (buffers - 1) * kDiskDelayMs);
  const std::vector<long> numbers = Numbers();
  ExpectInOrder(numbers);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 74);  // every picture shown or dropped, up to the last
  std::lock_guard<std::mutex> guard(h->lock);
  EXPECT_EQ(h->messages, 1);
  EXPECT_EQ(h->state_at_message, vexlo::Playing);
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
  FreeWhilePlaying();  // closes the device, so the file is complete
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
  // The device scales by a Q16 gain, floor(g * 65536) with g = 10^(-70/2000), and shifts the product
  // down (rounding toward minus infinity): for a sample s it gives s*g less a fraction of one, less
  // |s| / 65536 at most for the gain's own truncation, so never 1 + 32767/65536 or more from s*g.
  const double attenuated = std::pow(10.0, -70 / 2000.0);
  constexpr double kGainError = 1.0 + 32767.0 / 65536.0;
  size_t exact = 0;
  for (size_t i = 0; i + 1 < oracle.size(); i += 2) {
    int16_t want, got;
    std::memcpy(&want, oracle.data() + i, 2);
    std::memcpy(&got, heard.data() + begin + i, 2);
    if (got == want) {
      ++exact;
    } else {
      ASSERT_NEAR(got, want * attenuated, kGainError) << "sample " << i / 2;
    }
  }
  EXPECT_GT(exact, oracle.size() / 4);  // the volume change took effect
}
#endif

// Random host calls from the host's thread: one step of a stress.
void RandomCall(Decoder* d, std::mt19937& rng, double length_s) {
  switch (rng() % 9) {
    case 0: d->Play(g_window.Handle()); break;
    case 1: d->Pause(); break;
    case 2: d->Resume(); break;
    case 3: d->Seek(static_cast<double>(rng() % static_cast<uint32_t>(length_s * 1000 - 200)) / 1000.0); break;
    case 4: d->Stop(); break;
    case 5: d->SetVolume(rng() % 201); break;
    case 6: {
      double position = -1.0;
      if (d->GetPosition(&position)) {
        EXPECT_GE(position, 0.0);
        EXPECT_LE(position, length_s + 0.1);
      }
      break;
    }
    case 7:
      if (rng() % 8 == 0) {  // now and then the file is closed under the playback, and opened again
        d->Close();
        d->Open();
      }
      break;
    default: {
      const int32_t s = d->GetState();
      EXPECT_TRUE(s == vexlo::Stopped || s == vexlo::Paused || s == vexlo::Playing) << s;
    }
  }
}

uint32_t StressSeed(uint32_t fixed) {
  // A fixed sequence by default; VEXLO_STRESS_SEED explores others.
  const char* seed = std::getenv("VEXLO_STRESS_SEED");
  return seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : fixed;
}

// Random host calls during playback, then Close and FreeDecoder while it plays: no hang, no race, no
// leak (the sanitizer builds run this too).
TEST_F(DecoderPlayback, SurvivesRandomCallsAndBeingClosedOrFreedWhilePlaying) {
  Decoder* d = Open(AvClip());
  std::mt19937 rng(StressSeed(20261222u));
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  for (int i = 0; i < 200; ++i) {
    RandomCall(d, rng, 3.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 12));
  }
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(d->Close(), vexlo::Ok);
  EXPECT_EQ(d->GetState(), vexlo::Stopped);
  EXPECT_EQ(d->Open(), vexlo::Ok);
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  FreeWhilePlaying();
}

// A host whose end-message handler plays again (or seeks), on the playback's thread, while its own
// thread keeps calling: the Decoder's operations never overlap inside the demuxer or the decoders, and
// nothing hangs, races or aborts. A short clip, sought near its end, ends often.
class ReentrantHandler : public DecoderPlayback, public ::testing::WithParamInterface<InHandler> {};
TEST_P(ReentrantHandler, SurvivesTheHostThreadsRandomCalls) {
  h->in_handler = GetParam();
  Decoder* d = Open(ShortClip());
  std::mt19937 rng(StressSeed(20261224u));
  ASSERT_EQ(d->Play(g_window.Handle()), vexlo::Ok);
  for (int round = 0; round < 6; ++round) {
    // Near the end, and left alone long enough to reach it: the handler takes over.
    d->Seek(0.8);
    d->Play(g_window.Handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(250 + rng() % 100));
    for (int i = 0; i < 20; ++i) {
      RandomCall(d, rng, 1.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
    }
  }
  {
    std::lock_guard<std::mutex> guard(h->lock);
    EXPECT_GT(h->messages, 0);  // the handler was reached
  }
  FreeWhilePlaying();
}
INSTANTIATE_TEST_SUITE_P(Calls, ReentrantHandler, ::testing::Values(InHandler::Play, InHandler::Seek));

}  // namespace
