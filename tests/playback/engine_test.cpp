// The pacing engine with synthetic picture and sound sources (no file): the lead rules, pacing by the
// tick counter and by the sound clock, the end message, pause and resume, Stop from every thread it can
// come from (also while a host callback blocks), and the sound fill's staging and carry-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "playback/playback.h"
#include "support/host_window.h"
#include "support/manual_clock.h"
#include "support/manual_sound_device.h"

namespace {

using vexlo::LeadAction;
using vexlo::PlaybackEngine;
using vexlo::StreamDescription;
using vexlo::test::ManualSound;
using vexlo::test::ManualSoundFactory;

struct LeadCase {
  int64_t lead;
  uint32_t sleep_ms;
  int drops;
};
class EngineLead : public ::testing::TestWithParam<LeadCase> {};
TEST_P(EngineLead, SleepsHalfAnEarlyLeadAndDropsWhenLate) {
  const LeadAction a = vexlo::LeadRule(GetParam().lead);
  EXPECT_EQ(a.sleep_ms, GetParam().sleep_ms);
  EXPECT_EQ(a.drops, GetParam().drops);
}
INSTANTIATE_TEST_SUITE_P(Table, EngineLead,
                         ::testing::Values(LeadCase{10, 0, 0}, LeadCase{11, 5, 0}, LeadCase{0, 0, 0},
                                           LeadCase{81, 40, 0}, LeadCase{-150, 0, 0}, LeadCase{-151, 0, 1},
                                           LeadCase{-230, 0, 1}, LeadCase{-231, 0, 2}, LeadCase{-100000, 0, 2}));

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class F>
bool WaitFor(F cond, int timeout_ms = 3000) {
  const int64_t end = NowMs() + timeout_ms;
  while (!cond()) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the host side saw. The picture callback and the window procedure are plain functions, so the
// test's state is global; each test starts from a fresh one.
struct Shown {
  int number;
  double start, end;
  int64_t at_ms;
};
struct Probe {
  std::mutex lock;
  std::vector<Shown> shown;
  std::vector<int> decoded;
  int messages = 0;
  bool running_at_message = false;
  int64_t start_ms = 0;
  // --- behaviour
  int count = 0;  // pictures the source has
  double fps = 25.0;
  int stop_in_callback_at = -1;  // picture number whose callback discards the engine
  int block_in_callback_at = -1;
  bool stop_in_message = false;
  int pause_in_source_at = -1;  // picture number whose decoding is overtaken by a pause
  std::atomic<bool> release_block{false};
  std::atomic<bool> in_block{false};
  std::atomic<bool> hold_source{false};    // the source waits while set (after its first picture)
  std::shared_ptr<PlaybackEngine> engine;  // what the "Decoder" holds
  int engines_made = 0;
  int engines_destroyed = 0;  // counted under lock, so a test that sees it also sees the thread done
  std::atomic<int> next{0};
  std::shared_ptr<vexlo::test::ManualClock> clock;  // when set, the times below are on it
};
Probe* g = nullptr;

// The Decoder's way of discarding an engine: Stop, Teardown, let go.
void Discard() {
  std::shared_ptr<PlaybackEngine> e;
  {
    std::lock_guard<std::mutex> guard(g->lock);
    e = std::move(g->engine);
  }
  if (e) {
    e->Stop();
    e->Teardown();
  }
}

int32_t PictureSource(void*, uint8_t* destination, double* time) {
  const int n = g->next;
  if (n >= g->count) return 0;
  if (n > 0) {
    while (g->hold_source) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (n == g->pause_in_source_at) g->engine->TogglePause();  // the pause lands while this one decodes
  vexlo::VFrameData record{};
  record.linesize[0] = n;
  std::memcpy(destination, &record, sizeof(record));
  *time = n / g->fps;
  {
    std::lock_guard<std::mutex> guard(g->lock);
    g->decoded.push_back(n);
  }
  g->next = n + 1;
  return 1;
}

bool PictureCallback(double start, double end, vexlo::VFrameData* picture) {
  const int n = picture->linesize[0];
  {
    std::lock_guard<std::mutex> guard(g->lock);
    const int64_t now = g->clock ? static_cast<int64_t>(g->clock->Now()) : NowMs();
    g->shown.push_back({n, start, end, now - g->start_ms});
  }
  if (n == g->block_in_callback_at) {
    g->in_block = true;
    while (!g->release_block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (n == g->stop_in_callback_at) Discard();
  return true;
}

intptr_t WindowProc(vexlo::HostWindowHandle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message != PlaybackEngine::kEndMessage || wparam != 0 || lparam != 0) return 0;
  {
    std::lock_guard<std::mutex> guard(g->lock);
    ++g->messages;
    g->running_at_message = g->engine && g->engine->IsRunning();
  }
  if (g->stop_in_message) Discard();
  return 0;
}
vexlo::test::TestWindow g_window{&WindowProc};

// Silence in chunks of 1000 bytes, forever.
int32_t SilenceSource(void*, uint8_t* destination) {
  std::memset(destination, 0, 1000);
  return 1000;
}

bool AllDestroyed() {
  std::lock_guard<std::mutex> guard(g->lock);
  return g->engines_destroyed == g->engines_made;
}

// Engines are shared with their pacing thread; the deleter reports when the last owner let go.
std::shared_ptr<PlaybackEngine> MakeEngine(vexlo::platform::SoundDeviceFactory devices,
                                           std::shared_ptr<vexlo::PlaybackClock> clock = nullptr) {
  {
    std::lock_guard<std::mutex> guard(g->lock);
    ++g->engines_made;
  }
  return std::shared_ptr<PlaybackEngine>(new PlaybackEngine(std::move(devices), std::move(clock)),
                                         [](PlaybackEngine* e) {
                                           delete e;
                                           std::lock_guard<std::mutex> guard(g->lock);
                                           ++g->engines_destroyed;
                                         });
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { g = new Probe; }
  void TearDown() override {
    Discard();
    EXPECT_TRUE(WaitFor([] { return AllDestroyed(); }));
    delete g;
    g = nullptr;
  }

  // Makes, sets up and starts an engine as the Decoder does.
  // With a manual clock the engine's ticks, sleeps and renderer timer run on it, and it settles when the
  // pacing thread sleeps on it, is parked by a pause or has ended.
  std::shared_ptr<PlaybackEngine> Play(int pictures, bool with_sound,
                                       vexlo::HostWindowHandle window = g_window.Handle(),
                                       const std::shared_ptr<vexlo::test::ManualClock>& clock = nullptr) {
    g->count = pictures;
    auto e = MakeEngine(ManualSoundFactory(sound), clock);
    if (clock) {
      std::weak_ptr<PlaybackEngine> weak = e;
      clock->SetSettled([weak, raw = clock.get()] {
        auto engine = weak.lock();
        if (!engine) return true;
        auto thread = engine->PacingThread();
        return !thread || thread->HasEnded() || (engine->IsPaused() && thread->IsParked()) || raw->Sleepers() > 0;
      });
    }
    StreamDescription d;
    d.has_video = pictures > 0;
    d.frame_rate = g->fps;
    d.picture_size = 100;
    d.has_audio = with_sound;
    d.sample_rate = 8000;
    d.channels = 1;
    e->Setup(window, d);
    e->SetAudioSource(&SilenceSource, nullptr);
    e->SetFrameSource(&PictureSource, nullptr);
    e->SetPictureCallback(&PictureCallback);
    {
      std::lock_guard<std::mutex> guard(g->lock);
      g->engine = e;
      g->clock = clock;
      g->start_ms = clock ? static_cast<int64_t>(clock->Now()) : NowMs();
    }
    EXPECT_EQ(e->Start(), 0);
    return e;
  }
  size_t ShownCount() {
    std::lock_guard<std::mutex> guard(g->lock);
    return g->shown.size();
  }
  // Moves the clock on in 10 ms steps until the engine stops, at most limit_ms.
  static bool RunUntilStopped(vexlo::test::ManualClock& clock, PlaybackEngine& e, int limit_ms) {
    for (int t = 0; e.IsRunning(); t += 10) {
      if (t >= limit_ms) return false;
      clock.Advance(10);
    }
    return true;
  }

  std::shared_ptr<ManualSound> sound = std::make_shared<ManualSound>();
};

TEST_F(Engine, PicturesOnlyArePacedByTheTickCounterAndTheEndMessageComesFirst) {
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  auto e = Play(20, false, g_window.Handle(), clock);  // 0.8 s at 25 pictures a second
  ASSERT_TRUE(RunUntilStopped(*clock, *e, 2000));
  const int64_t elapsed = static_cast<int64_t>(clock->Now()) - g->start_ms;
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 1);
  EXPECT_TRUE(g->running_at_message);
  ASSERT_EQ(g->shown.size(), 20u);  // nothing late, nothing dropped
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(g->shown[i].number, i);
    EXPECT_DOUBLE_EQ(g->shown[i].start, i * 0.04);
    EXPECT_DOUBLE_EQ(g->shown[i].end, i * 0.04 + 0.04);
  }
  // Each pass sleeps half the lead of the picture before and shows the next picture at once, so a
  // steady stream settles two frame durations early (the lead halves toward 80 ms and stays there:
  // 80 - 40/2 ... 80); never late.
  for (int i = 8; i < 20; ++i) {
    const double early_ms = g->shown[i].start * 1000.0 - static_cast<double>(g->shown[i].at_ms);
    EXPECT_GE(early_ms, 40.0) << "picture " << i;
    EXPECT_LE(early_ms, 80.0) << "picture " << i;
  }
  // The last picture (0.76 s) is shown up to 80 ms early and ends the pictures at once.
  EXPECT_GE(elapsed, 760 - 80);
  EXPECT_LE(elapsed, 760);
}

TEST_F(Engine, LatePicturesAgainstTheSoundClockAreDropped) {
  g->hold_source = true;
  auto e = Play(200, true);
  ASSERT_TRUE(e->HasAudio());
  ASSERT_TRUE(WaitFor([&] { return ShownCount() == 1; }));
  // The sound jumps one second ahead of the pictures.
  sound->Advance(16000);
  ASSERT_TRUE(WaitFor([&] { return e->Renderer().GetPositionMs() == 1000; }));
  g->hold_source = false;
  ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 14; }));
  e->Stop();
  std::lock_guard<std::mutex> guard(g->lock);
  // Picture 1 was being decoded when the clock jumped; from its lead of -960 down to -240 each pass
  // drops two pictures, at -120 none.
  const std::vector<int> expected = {0, 1, 4, 7, 10, 13, 16, 19, 22, 23, 24, 25};
  std::vector<int> first;
  for (size_t i = 0; i < expected.size(); ++i) first.push_back(g->shown[i].number);
  EXPECT_EQ(first, expected);
  // Every picture was decoded once, in order, whether shown or dropped.
  for (size_t i = 0; i < g->decoded.size(); ++i) ASSERT_EQ(g->decoded[i], static_cast<int>(i));
}

TEST_F(Engine, APauseShowsNothingAndTheTickClockSkipsIt) {
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  auto e = Play(30, false, g_window.Handle(), clock);  // 1.2 s
  while (ShownCount() < 5) clock->Advance(10);
  EXPECT_EQ(e->TogglePause(), 1);
  EXPECT_TRUE(e->IsPaused());
  const size_t at_pause = ShownCount();
  clock->Advance(500);
  EXPECT_EQ(ShownCount(), at_pause);
  EXPECT_EQ(e->Start(), 0);  // Start while paused resumes
  EXPECT_FALSE(e->IsPaused());
  EXPECT_EQ(e->Start(), 1);  // and while playing refuses
  ASSERT_TRUE(RunUntilStopped(*clock, *e, 3000));
  const int64_t elapsed = static_cast<int64_t>(clock->Now()) - g->start_ms;
  EXPECT_GE(elapsed, 1160 - 80 + 500);  // the end moved by the pause
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->shown.size(), 30u);
  EXPECT_EQ(g->messages, 1);
}

TEST_F(Engine, APauseFromOneThreadMayBeResumedFromAnother) {
  auto e = Play(30, false);  // 1.2 s
  ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 3; }));
  std::thread([&] { e->TogglePause(); }).join();
  EXPECT_TRUE(e->IsPaused());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  e->TogglePause();  // from this thread
  ASSERT_TRUE(WaitFor([&] { return !e->IsRunning(); }));
  // Nothing is left holding the presentation lock: the pictures after the resume keep their pace. A
  // lock left held would cost each of the 27 or more pictures after the resume its bounded wait; the
  // bound sits halfway between the two.
  constexpr int64_t kPlayedMs = 1200 + 200;
  EXPECT_LT(NowMs() - g->start_ms, kPlayedMs + 27 * static_cast<int64_t>(vexlo::platform::kBoundedWaitMs) / 2);
  EXPECT_EQ(ShownCount(), 30u);
}

TEST_F(Engine, StartAfterTheEndStartsANewPacingThread) {
  auto e = Play(3, false);
  ASSERT_TRUE(WaitFor([&] { return !e->IsRunning(); }));
  g->count = 6;  // three more pictures
  EXPECT_EQ(e->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return !e->IsRunning(); }));
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 2);
  EXPECT_EQ(g->shown.size(), 6u);
}

TEST_F(Engine, StopWhilePausedResumesFirstAndThenNothingMoreHappens) {
  auto e = Play(100, true);
  ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 2; }));
  e->TogglePause();
  EXPECT_EQ(e->Stop(), 1);
  EXPECT_FALSE(e->IsRunning());
  EXPECT_FALSE(e->IsPaused());
  EXPECT_FALSE(e->Renderer().HasTimer());
  const size_t at_stop = ShownCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ShownCount(), at_stop);
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 0);
}

TEST_F(Engine, StopFromTheMessageProcedureEndsThePacingThreadAndFreesTheEngine) {
  g->stop_in_message = true;
  Play(5, true);
  ASSERT_TRUE(WaitFor([&] { return AllDestroyed(); }));
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 1);
  EXPECT_EQ(g->shown.size(), 5u);
}

TEST_F(Engine, StopFromThePictureCallbackEndsItWithNoFurtherCallback) {
  g->stop_in_callback_at = 3;
  Play(50, false);
  ASSERT_TRUE(WaitFor([&] { return AllDestroyed(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->shown.size(), 4u);
  EXPECT_EQ(g->messages, 0);
}

TEST_F(Engine, ACallbackThatBlocksDoesNotHangStop) {
  g->block_in_callback_at = 2;
  Play(50, true);
  ASSERT_TRUE(WaitFor([&] { return g->in_block.load(); }));
  const int64_t start = NowMs();
  Discard();  // from the host's thread, while the pacing thread is stuck in the host's callback
  const int64_t waited = NowMs() - start;
  // The bounded wait for the presentation lock, then the bounded join; nothing else in Stop waits.
  EXPECT_LT(waited, vexlo::platform::kBoundedWaitMs + vexlo::platform::kThreadStopWaitMs + 700);
  EXPECT_FALSE(AllDestroyed());  // the stuck thread still holds what it uses
  g->release_block = true;
  ASSERT_TRUE(WaitFor([&] { return AllDestroyed(); }));
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->shown.size(), 3u);  // nothing after the blocked callback
}

TEST_F(Engine, SoundOnlyRunsUntilStopWithoutPicturesOrMessage) {
  auto e = Play(0, true);
  EXPECT_TRUE(e->HasAudio());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(e->IsRunning());
  e->Stop();
  EXPECT_FALSE(e->IsRunning());
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_TRUE(g->shown.empty());
  EXPECT_EQ(g->messages, 0);
  EXPECT_TRUE(g->decoded.empty());
}

TEST_F(Engine, WithoutAWindowOrADeviceTheSoundIsDroppedAndPicturesStillPlay) {
  auto e = Play(5, true, nullptr);
  EXPECT_FALSE(e->HasAudio());
  ASSERT_TRUE(WaitFor([&] { return !e->IsRunning(); }));
  EXPECT_EQ(ShownCount(), 5u);

  sound->refuse_open = true;
  auto silent = MakeEngine(ManualSoundFactory(sound));
  StreamDescription d;
  d.has_audio = true;
  d.sample_rate = 8000;
  d.channels = 1;
  EXPECT_EQ(silent->Setup(g_window.Handle(), d), 1);  // neither pictures nor playable sound
  EXPECT_EQ(silent->Start(), 1);
  EXPECT_FALSE(silent->IsRunning());
}

TEST_F(Engine, VolumeReachesTheRendererAndANullEngineIsReported) {
  auto e = Play(0, true);
  e->SetVolume(50);
  {
    std::lock_guard<std::mutex> guard(sound->lock);
    EXPECT_EQ(sound->attenuation, -700);
  }
  e->Stop();
#if defined(_WIN32)
  // A modal box: answered from another thread, as a user clicks it away.
  std::string shown;
  std::thread answer([&] { shown = vexlo::test::AnswerMessageBox(10000); });
  PlaybackEngine::WallClockLoop(nullptr);
  answer.join();
  EXPECT_EQ(shown, "Playing : NULL playback engine!");
#else
  testing::internal::CaptureStderr();
  PlaybackEngine::WallClockLoop(nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Playing : NULL playback engine!"), std::string::npos);
#endif
  PlaybackEngine::SoundClockLoop(nullptr);  // ends quietly
}

// A sound source with chunks of a fixed size and a running byte pattern, and an end.
struct Chunks {
  uint32_t size = 3000;
  uint64_t left = UINT64_MAX;
  uint8_t next = 1;
  static int32_t Pull(void* ctx, uint8_t* destination) {
    auto* c = static_cast<Chunks*>(ctx);
    if (c->left == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(c->size, c->left));
    for (uint32_t i = 0; i < n; ++i) {
      destination[i] = c->next;
      c->next = static_cast<uint8_t>(c->next % 251 + 1);
    }
    c->left -= n;
    return static_cast<int32_t>(n);
  }
};

TEST_F(Engine, FillGathersWholeChunksAndCarriesTheRestToTheNextRequest) {
  Chunks chunks;
  g->count = 0;
  auto e = MakeEngine(ManualSoundFactory(sound));
  StreamDescription d;
  d.has_audio = true;
  d.sample_rate = 8000;
  d.channels = 1;
  ASSERT_EQ(e->Setup(g_window.Handle(), d), 0);
  e->SetAudioSource(&Chunks::Pull, &chunks);
  EXPECT_EQ(e->StagingCapacity(), PlaybackEngine::kStagingBytes);
  ASSERT_EQ(e->Start(), 0);  // the renderer's first fill: 32000 bytes from 11 chunks
  EXPECT_EQ(e->CarryCount(), 1000u);
  EXPECT_GE(e->StagingCapacity(), 32000u + vexlo::kMaxAudioChunkBytes - 3000u);
  const std::vector<uint8_t> ring = sound->Ring();
  std::vector<uint8_t> out(ring.begin(), ring.end());
  for (uint32_t length : {500u, 0u, 2500u, 6000u, 4000u}) {
    std::vector<uint8_t> block(length + 1, 0xEE);
    EXPECT_EQ(PlaybackEngine::FillAudio(e.get(), block.data(), length), length);
    EXPECT_EQ(block[length], 0xEE);  // nothing beyond the request
    out.insert(out.end(), block.begin(), block.begin() + length);
  }
  // Carries of 500, 500, 1000, 1000; the last request was met exactly (1000 + 3000), leaving none.
  EXPECT_EQ(e->CarryCount(), 0u);
  // Every byte in the order the source gave it, none lost or doubled across the carry-overs.
  for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], out[i - 1] % 251 + 1) << "at " << i;
  // The end of the sound: the rest of the request is silence, and playback goes on.
  chunks.left = 100;
  std::vector<uint8_t> tail(400, 0xEE);
  EXPECT_EQ(PlaybackEngine::FillAudio(e.get(), tail.data(), 400), 400u);
  EXPECT_NE(tail[99], 0);
  for (size_t i = 100; i < 400; ++i) ASSERT_EQ(tail[i], 0);
  EXPECT_TRUE(e->IsRunning());
  // While paused every request is silence and the source is not asked.
  chunks.left = UINT64_MAX;
  e->TogglePause();
  std::vector<uint8_t> paused(300, 0xEE);
  PlaybackEngine::FillAudio(e.get(), paused.data(), 300);
  for (uint8_t b : paused) ASSERT_EQ(b, 0);
  EXPECT_EQ(chunks.next, tail[99] % 251 + 1);
  e->Stop();
}

// A pause that lands while the pacing thread decodes a picture: that picture is not handed over while
// paused and is the first one after the resume; none is lost or repeated.
TEST_F(Engine, APauseDuringADecodeShowsThatPictureFirstAfterTheResume) {
  g->pause_in_source_at = 5;
  auto e = Play(10, false);
  ASSERT_TRUE(WaitFor([&] { return e->IsPaused() && e->PacingThread()->IsParked(); }));
  EXPECT_EQ(ShownCount(), 5u);  // 0 to 4; 5 was decoded when the pause came
  e->TogglePause();
  ASSERT_TRUE(WaitFor([&] { return !e->IsRunning(); }));
  std::lock_guard<std::mutex> guard(g->lock);
  ASSERT_EQ(g->shown.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g->shown[i].number, i);
  EXPECT_EQ(g->decoded.size(), 10u);
  EXPECT_EQ(g->messages, 1);
}

// Sound only, on manual time: the playback ends when the source has run dry and the renderer has
// played every byte it gave, not before, and says so with the end message.
TEST_F(Engine, SoundOnlyEndsWithTheMessageOnceTheRendererHasPlayedAllTheSourceGave) {
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  Chunks chunks;
  chunks.left = 12000;  // 0.75 s at 8000 Hz mono: all of it goes into the renderer's first fill
  g->count = 0;
  auto e = MakeEngine(ManualSoundFactory(sound), clock);
  std::weak_ptr<PlaybackEngine> weak = e;
  clock->SetSettled([weak, raw = clock.get()] {
    auto engine = weak.lock();
    auto thread = engine ? engine->PacingThread() : nullptr;
    return !thread || thread->HasEnded() || raw->Sleepers() > 0;
  });
  StreamDescription d;
  d.has_audio = true;
  d.sample_rate = 8000;
  d.channels = 1;
  ASSERT_EQ(e->Setup(g_window.Handle(), d), 0);
  e->SetAudioSource(&Chunks::Pull, &chunks);
  {
    std::lock_guard<std::mutex> guard(g->lock);
    g->engine = e;
  }
  ASSERT_EQ(e->Start(), 0);
  double position = -1.0;
  // The device plays 11998 of the 12000 bytes: not the end yet, however long the clock runs.
  sound->Advance(11998);
  clock->Advance(1000);
  EXPECT_TRUE(e->IsRunning());
  EXPECT_EQ(g->messages, 0);
  ASSERT_TRUE(e->PlayedPosition(&position));
  EXPECT_DOUBLE_EQ(position, 11998 / 16000.0);
  // The last sample: the renderer counts it at its next tick, the pacing loop sees it at its next pass.
  sound->Advance(2);
  clock->Advance(vexlo::DirectSoundAudioRenderer::kTickMs + PlaybackEngine::kIdlePassMs);
  EXPECT_FALSE(e->IsRunning());
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 1);
  EXPECT_TRUE(g->running_at_message);
  ASSERT_TRUE(e->PlayedPosition(&position));
  EXPECT_DOUBLE_EQ(position, 0.75);  // the silence after the sound is not counted
}

// Pictures and sound, on manual time: after the last picture the end message waits until the sound
// clock has reached the end of that picture, so the sound under the last pictures is heard.
TEST_F(Engine, TheEndMessageWaitsForTheSoundUpToTheEndOfTheLastPicture) {
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  auto e = Play(5, true, g_window.Handle(), clock);  // the last picture at 0.16 s ends at 0.2 s
  // The device plays 30 ms at a time; the renderer refills (and counts) on each 30 ms tick.
  auto play = [&](int ms) {
    for (int t = 0; t < ms; t += 30) {
      sound->Advance(480);
      clock->Advance(30);
    }
  };
  play(180);
  EXPECT_EQ(ShownCount(), 5u);
  EXPECT_EQ(e->Renderer().GetPositionMs(), 180u);
  EXPECT_TRUE(e->IsRunning());
  EXPECT_EQ(g->messages, 0);
  double position = -1.0;
  ASSERT_TRUE(e->PlayedPosition(&position));
  EXPECT_DOUBLE_EQ(position, 0.16);  // the last picture handed over
  play(30);                          // 210 ms: past the end of the last picture
  clock->Advance(PlaybackEngine::kIdlePassMs);
  EXPECT_FALSE(e->IsRunning());
  std::lock_guard<std::mutex> guard(g->lock);
  EXPECT_EQ(g->messages, 1);
}

// On manual time the tick clock's pacing is exact: every picture is handed over at the latest at its
// time, and a pause moves the end by exactly its length.
TEST_F(Engine, OnManualTimeThePicturesKeepTheirTimeAndAPauseMovesTheEnd) {
  auto clock = std::make_shared<vexlo::test::ManualClock>();
  auto e = Play(30, false, g_window.Handle(), clock);  // 1.2 s
  clock->Advance(500);
  e->TogglePause();
  const size_t at_pause = ShownCount();
  clock->Advance(400);
  EXPECT_EQ(ShownCount(), at_pause);
  e->TogglePause();
  for (int i = 0; i < 200 && e->IsRunning(); ++i) clock->Advance(10);
  EXPECT_FALSE(e->IsRunning());
  std::lock_guard<std::mutex> guard(g->lock);
  ASSERT_EQ(g->shown.size(), 30u);
  EXPECT_EQ(g->messages, 1);
  const uint64_t pause_ms = 400;
  for (const Shown& s : g->shown) {
    const double due_ms = s.start * 1000.0 + (s.number >= static_cast<int>(at_pause) ? pause_ms : 0);
    EXPECT_LE(static_cast<double>(s.at_ms), due_ms) << "picture " << s.number;
  }
}

}  // namespace
