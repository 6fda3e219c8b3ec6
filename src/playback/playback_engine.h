// Plays one opened file in real time for the Decoder: one pacing thread hands the pictures to the host's
// picture callback at the moment the sound clock (or the tick counter, without sound) says, sleeping
// when early and dropping when late; the renderer pulls the sound through FillAudio.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/platform.h"
#include "core/platform/sound_device.h"
#include "decoder/player.h"
#include "playback/byte_buffer.h"
#include "playback/direct_sound_audio_renderer.h"
#include "playback/playback_clock.h"
#include "playback/video_frame_buffer.h"

namespace vexlo {

// The sound source: writes one chunk of decoded sound (16-bit interleaved) at destination and answers
// its byte count; 0 when nothing can be delivered now. The source picks the size but never writes more
// than kMaxAudioChunkBytes at once: that is the room the engine keeps free for it.
using AudioPullFn = int32_t (*)(void* context, uint8_t* destination);

// What one pass of the pacing loop does for a lead (picture clock minus reference clock, ms): sleep
// lead/2 above 10 ms; drop one picture below -150 ms and a second below -230 ms.
struct LeadAction {
  uint32_t sleep_ms = 0;
  int drops = 0;
};
LeadAction LeadRule(int64_t lead_ms);

// The sound source's end, as the engine sees it: the source answered 0 (the Decoder's feed does so only
// once its sound has ended) and the renderer has played every byte the source gave.
//
// Made with std::make_shared: the pacing thread shares ownership, so that a playback stopped and
// discarded from the pacing thread itself (the host's end-message handler, its picture callback) is
// freed only after the thread is done with it.
//
// Threads: the operations run on the host's thread, or on the pacing thread when host code called there
// (the picture callback, the end-message handler) re-enters the Decoder; Stop also runs on the pacing
// thread at the end of the playback. FillAudio runs on the renderer's tick (and on the calling thread
// for the first fill inside Start).
//
// Locks, in the order they may be taken: toggle_lock_, then presentation_lock_ (bounded), then the
// renderer's control lock; sound_lock_ (bounded) is taken by FillAudio, which then calls the sound
// source, so the source's own locks (the Decoder's feed lock) come after it. The pacing thread calls the
// picture source holding no engine lock but the frame buffer's, and calls the host's picture callback
// holding only presentation_lock_; nothing that waits for the pacing thread (Stop, TogglePause) may be
// called while holding a lock that the sources or the host's callback take.
class PlaybackEngine final : public Player, public std::enable_shared_from_this<PlaybackEngine> {
 public:
  static constexpr uint32_t kEndMessage = 1026;  // WM_USER + 2
  static constexpr uint32_t kStagingBytes = 10240;
  // A pass of the pacing loop with nothing to show (sound only, or the sound playing out after the last
  // picture) waits this long for the sound to move on.
  static constexpr uint32_t kIdlePassMs = 10;
  // Passes in a row that see the sound clock stand still before a play-out gives up: a device that
  // stopped consuming must not hold the end of a playback back for ever.
  static constexpr int kStalledPasses = 50;

  // sound_devices: where the renderer gets its device (the platform's default backend when empty);
  // clock: ticks, sleeps and the renderer's timer (the system clock when null).
  explicit PlaybackEngine(platform::SoundDeviceFactory sound_devices = {},
                          std::shared_ptr<PlaybackClock> clock = nullptr);
  ~PlaybackEngine() override;
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  int32_t Setup(HostWindowHandle window, const StreamDescription& description);
  void SetAudioSource(AudioPullFn source, void* context);
  void SetFrameSource(FrameDecodeFn source, void* context);
  // Both sources from one feed, which the engine keeps for as long as it lives.
  void SetFeed(std::shared_ptr<PlaybackFeed> feed);
  void SetPictureCallback(VideoCallback callback);

  // --- Player
  int32_t Start() override;
  int32_t TogglePause() override;
  int32_t Stop() override;
  int32_t SetVolume(uint32_t volume) override;
  int32_t Teardown() override;
  bool IsRunning() const override { return running_.load(); }
  bool IsPaused() const override { return paused_.load(); }
  bool PlayedPosition(double* seconds) const override;

  // The renderer's pull routine; always answers length.
  static uint32_t FillAudio(void* engine, uint8_t* destination, uint32_t length);
  // The pacing thread's routines; arg is the engine.
  static void SoundClockLoop(void* arg);
  static void WallClockLoop(void* arg);

  bool HasVideo() const { return has_video_; }
  bool HasAudio() const { return has_audio_; }
  DirectSoundAudioRenderer& Renderer() { return renderer_; }
  VideoFrameBuffer& FrameBuffer() { return frame_buffer_; }
  uint32_t StagingCapacity() const { return staging_.Capacity(); }
  uint32_t CarryCount() const { return carry_count_; }
  // True on the engine's pacing thread.
  bool OnPacingThread();
  // The current pacing thread; none before Start.
  std::shared_ptr<platform::Thread> PacingThread();
  // True once the sound source has run dry and the renderer has played all it gave.
  bool SoundPlayedOut() const;

 private:
  void PacingLoop(bool sound_clock);
  // After the last picture: lets the renderer play the sound up to the end of that picture, or to the
  // end of the sound when that comes first.
  void PlayOutSound(int64_t pictures_end_ms);
  void EndOfPlayback();
  int64_t PictureClockMs() const;
  uint32_t TickClockMs() const;
  // Seconds of the sound the renderer has played from the source (silence after the end of the sound
  // not counted).
  double SoundPlayedSeconds() const;
  void EndPacingThread();
  uint32_t Fill(uint8_t* destination, uint32_t length);

  std::shared_ptr<PlaybackClock> clock_;
  WaveFormatEx format_;
  double frame_rate_ = 0.0;
  VideoFrameBuffer frame_buffer_;
  // --- guarded by sound_lock_ (bounded)
  ByteBuffer staging_;
  uint32_t carry_count_ = 0;
  uint32_t carry_offset_ = 0;  // an offset, not a pointer: the block may move when it grows
  // --- written by fills, read by the pacing thread
  std::atomic<uint32_t> sound_given_{0};  // bytes of the source's sound handed to the renderer (wraps)
  std::atomic<bool> sound_dry_{false};    // the source's last answer was 0
  // ---
  DirectSoundAudioRenderer renderer_;
  // --- set before Start, read by the engine's threads
  AudioPullFn sound_source_ = nullptr;
  void* sound_context_ = nullptr;
  std::shared_ptr<PlaybackFeed> feed_;
  VideoCallback picture_callback_ = nullptr;
  HostWindowHandle window_ = nullptr;
  bool has_video_ = false;
  bool has_audio_ = false;
  // --- read by all three threads without a lock
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> start_tick_{0};
  std::atomic<uint32_t> pause_tick_{0};
  std::atomic<uint32_t> volume_{100};
  // The time of the last picture handed to the host (seconds from the start), once there is one.
  std::atomic<bool> presented_{false};
  std::atomic<double> presented_time_{0.0};
  // Serialises pausing and resuming, which the host's thread and the pacing thread (a handler that
  // re-enters the Decoder) may reach at once.
  platform::Mutex toggle_lock_;
  platform::Mutex presentation_lock_;
  platform::Mutex sound_lock_;
  // Guards pacing_thread_: the thread may reach Stop before Start has stored its handle.
  platform::Mutex thread_lock_;
  std::shared_ptr<platform::Thread> pacing_thread_;
};

// The players the library's Decoders are given: playback engines on these sound devices and this clock
// (the platform's default device and the system clock when empty).
PlayerFactory MakePlayerFactory(const platform::SoundDeviceFactory& sound_devices = {},
                                const std::shared_ptr<PlaybackClock>& clock = nullptr);

}  // namespace vexlo
