// Decoder playback on manual time: a Decoder whose players run on a manual sound device and a manual
// clock, and the host's side (pictures handed over, end messages) as the tests see it. Time moves only
// in Run, in steps of kStepMs: the device plays what a real one would in that step, then the clock
// moves on and the playback settles. Nothing here depends on how fast the machine is.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "playback/playback.h"
#include "support/fixture.h"
#include "support/host_window.h"
#include "support/manual_clock.h"
#include "support/manual_sound_device.h"

namespace vexlo::test {

// What the host saw. Callbacks are plain functions, so the log of the running test is global.
struct HostLog {
  std::mutex lock;
  std::vector<double> starts;  // picture times handed over, in order
  std::vector<double> media;   // the same pictures' media times (start + where the playback began)
  std::vector<uint64_t> at;    // the clock's time at each handover
  int messages = 0;
  int32_t state_at_message = 0;
  uint64_t message_at = 0;
  size_t heard_at_message = 0;
  bool freed = false;  // the handler freed the Decoder
  // Host code run in the picture callback (with the number of pictures so far) and in the handler.
  std::function<void(size_t)> on_picture;
  std::function<void()> on_message;
};

class ManualPlayback {
 public:
  static constexpr uint64_t kStepMs = 10;

  // Opens path for RGB32 pictures with both kinds decoded; options are set before the open.
  explicit ManualPlayback(const std::string& path, const std::vector<std::pair<std::string, std::string>>& options = {},
                          InfoCallback info = nullptr) {
    current_ = this;
    PlayerFactory engines = MakePlayerFactory(ManualSoundFactory(sound_), clock_);
    decoder_ = new DecoderImpl(path.c_str(), [this, engines](const PlayerSetup& setup) {
      std::shared_ptr<Player> player = engines(setup);
      std::lock_guard<std::mutex> guard(engines_lock_);
      engines_.push_back(std::static_pointer_cast<PlaybackEngine>(player));
      return player;
    });
    DecodeParams params{};
    params.decodeVideo = 1;
    params.decodeAudio = 1;
    params.pixelType = PixelRGB32;
    params.videoCallback = &OnPicture;
    params.infoCallback = info;
    decoder_->SetDecodeParams(&params);
    for (const auto& option : options) EXPECT_EQ(decoder_->SetOption(option.first.c_str(), option.second.c_str()), Ok);
    EXPECT_EQ(decoder_->Open(), Ok);
    clock_->SetSettled([this] { return Settled(); });
    clock_->SetMoveLock(&move_lock_);
  }
  ~ManualPlayback() {
    clock_->SetSettled(nullptr);
    clock_->SetMoveLock(nullptr);
    bool freed;
    {
      std::lock_guard<std::mutex> guard(log_.lock);
      freed = log_.freed;
    }
    if (!freed) delete decoder_;
    current_ = nullptr;
  }
  ManualPlayback(const ManualPlayback&) = delete;
  ManualPlayback& operator=(const ManualPlayback&) = delete;

  DecoderImpl& decoder() { return *decoder_; }
  HostLog& log() { return log_; }
  ManualClock& clock() { return *clock_; }
  ManualSound& sound() { return *sound_; }
  // Held while time moves; a test thread that pauses or resumes under it never lands in a move.
  std::mutex& move_lock() { return move_lock_; }
  HostWindowHandle window() { return window_.Handle(); }

  // Plays ms of time.
  void Run(uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += kStepMs) {
      clock_->Advance(kStepMs, [&] { sound_->Consume(DeviceBytes(kStepMs)); });
    }
  }
  // Plays until cond holds, at most limit_ms; false if it never did.
  template <class F>
  bool RunUntil(F cond, uint64_t limit_ms) {
    for (uint64_t done = 0; !cond(); done += kStepMs) {
      if (done >= limit_ms) return false;
      Run(kStepMs);
    }
    return true;
  }
  bool RunToTheEnd(uint64_t limit_ms = 10000) {
    return RunUntil([&] { return decoder_->GetState() == Stopped; }, limit_ms);
  }

  size_t Shown() {
    std::lock_guard<std::mutex> guard(log_.lock);
    return log_.starts.size();
  }
  // The pictures handed over, numbered by media time at `fps`.
  std::vector<long> Numbers(double fps = 25.0) {
    std::lock_guard<std::mutex> guard(log_.lock);
    std::vector<long> n;
    for (double m : log_.media) n.push_back(std::lround(m * fps));
    return n;
  }
  int Messages() {
    std::lock_guard<std::mutex> guard(log_.lock);
    return log_.messages;
  }

 private:
  static ManualPlayback* current_;

  // Bytes the device plays in ms, keeping whole sample frames and no rounding drift over a playback.
  uint32_t DeviceBytes(uint64_t ms) {
    std::lock_guard<std::mutex> guard(sound_->lock);
    const uint64_t rate = static_cast<uint64_t>(std::max(sound_->format.sample_rate, 0));
    const uint64_t frame = static_cast<uint64_t>(std::max(sound_->format.channels, 0)) * 2;
    device_ms_ += ms;
    const uint64_t total = device_ms_ * rate / 1000 * frame;
    const uint64_t step = total - device_bytes_;
    device_bytes_ = total;
    return static_cast<uint32_t>(step);
  }

  // Every playback's pacing thread sleeps on the clock, is parked by a pause, or has ended. The
  // playbacks the Decoder has let go count too: their threads may still be winding down, in host code
  // that re-entered the Decoder.
  bool Settled() {
    std::vector<std::shared_ptr<PlaybackEngine>> live;
    {
      std::lock_guard<std::mutex> guard(engines_lock_);
      for (auto it = engines_.begin(); it != engines_.end();) {
        if (auto engine = it->lock()) {
          live.push_back(std::move(engine));
          ++it;
        } else {
          it = engines_.erase(it);
        }
      }
    }
    int busy = 0;
    for (const auto& engine : live) {
      auto thread = engine->PacingThread();
      if (!thread || thread->HasEnded()) continue;
      if (engine->IsPaused() && thread->IsParked()) continue;
      ++busy;
    }
    return busy == 0 || clock_->Sleepers() >= busy;
  }

  static bool OnPicture(double start, double, VFrameData* picture) {
    ManualPlayback* self = current_;
    EXPECT_NE(picture, nullptr);
    if (picture != nullptr) {
      EXPECT_NE(picture->data[0], nullptr);
    }
    size_t count;
    std::function<void(size_t)> action;
    {
      std::lock_guard<std::mutex> guard(self->log_.lock);
      self->log_.starts.push_back(start);
      self->log_.media.push_back(start + self->decoder_->PlayOffset());
      self->log_.at.push_back(self->clock_->Now());
      count = self->log_.starts.size();
      action = self->log_.on_picture;
    }
    if (action) action(count);
    return true;
  }

  static intptr_t OnMessage(HostWindowHandle, uint32_t message, uintptr_t, intptr_t) {
    ManualPlayback* self = current_;
    if (message != PlaybackEndMessage) return 0;
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> guard(self->log_.lock);
      ++self->log_.messages;
      self->log_.state_at_message = self->decoder_->GetState();
      self->log_.message_at = self->clock_->Now();
      self->log_.heard_at_message = self->sound_->Heard().size();
      action = self->log_.on_message;
    }
    if (action) action();
    return 0;
  }

  std::shared_ptr<ManualSound> sound_ = std::make_shared<ManualSound>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  HostLog log_;
  TestWindow window_{&OnMessage};
  DecoderImpl* decoder_ = nullptr;
  std::mutex move_lock_;
  std::mutex engines_lock_;
  std::vector<std::weak_ptr<PlaybackEngine>> engines_;  // every player the Decoder was given
  uint64_t device_ms_ = 0;
  uint64_t device_bytes_ = 0;
};

inline ManualPlayback* ManualPlayback::current_ = nullptr;

}  // namespace vexlo::test
