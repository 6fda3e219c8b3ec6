// Plays one opened file in real time for the Decoder: one pacing thread hands the pictures to the host's
// picture callback at the moment the sound clock (or the tick counter, without sound) says, sleeping
// when early and dropping when late; the renderer pulls the sound through FillAudio.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/platform.h"
#include "core/platform/sound_device.h"
#include "playback/byte_buffer.h"
#include "playback/direct_sound_audio_renderer.h"
#include "playback/video_frame_buffer.h"

namespace vexlo {

// What the Decoder tells the engine about the file it plays.
struct StreamDescription {
  bool has_video = false;
  double frame_rate = 0.0;    // pictures per second
  uint32_t picture_size = 0;  // bytes of one output picture; the frame slot is made at least this large
  bool has_audio = false;
  int32_t sample_rate = 0;  // per channel
  int16_t channels = 0;     // as delivered, 1 or 2
};

// The sound source: writes one chunk of decoded sound (16-bit interleaved) at destination and answers
// its byte count; 0 when nothing can be delivered now. The source picks the size but never writes more
// than kMaxAudioChunkBytes at once: that is the room the engine keeps free for it.
using AudioPullFn = int32_t (*)(void* context, uint8_t* destination);
constexpr uint32_t kMaxAudioChunkBytes = 384000;  // the Decoder's decoded-sound block fits (checked there)

// What one pass of the pacing loop does for a lead (picture clock minus reference clock, ms): sleep
// lead/2 above 10 ms; drop one picture below -150 ms and a second below -230 ms.
struct LeadAction {
  uint32_t sleep_ms = 0;
  int drops = 0;
};
LeadAction LeadRule(int64_t lead_ms);

// Made with std::make_shared: the pacing thread shares ownership, so that a playback stopped and
// discarded from the pacing thread itself (the host's end-message handler, its picture callback) is
// freed only after the thread is done with it.
//
// Threads: every operation on the host's thread, except Stop (also on the pacing thread, at the end of
// the pictures or from host code called there) and FillAudio (renderer's timer thread, and the host's
// thread for the first fill inside Start).
class PlaybackEngine : public std::enable_shared_from_this<PlaybackEngine> {
 public:
  static constexpr uint32_t kEndMessage = 1026;  // WM_USER + 2
  static constexpr uint32_t kStagingBytes = 10240;
  static constexpr uint32_t kStopSettleMs = 200;

  // sound_devices: where the renderer gets its device; empty for the platform's default backend.
  explicit PlaybackEngine(platform::SoundDeviceFactory sound_devices = {});
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  int32_t Setup(HostWindowHandle window, const StreamDescription& description);
  void SetAudioSource(AudioPullFn source, void* context);
  void SetFrameSource(FrameDecodeFn source, void* context);
  void SetPictureCallback(VideoCallback callback);
  int32_t Start();
  int32_t TogglePause();
  int32_t Stop();
  int32_t SetVolume(uint32_t volume);
  int32_t Teardown();
  bool IsRunning() const { return running_.load(); }
  bool IsPaused() const { return paused_.load(); }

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

 private:
  void PacingLoop(bool sound_clock);
  int64_t PictureClockMs() const;
  uint32_t TickClockMs() const;
  std::shared_ptr<platform::Thread> PacingThread();
  void EndPacingThread();
  uint32_t Fill(uint8_t* destination, uint32_t length);

  WaveFormatEx format_;
  double frame_rate_ = 0.0;
  VideoFrameBuffer frame_buffer_;
  // --- guarded by sound_lock_ (bounded)
  ByteBuffer staging_;
  uint32_t carry_count_ = 0;
  uint32_t carry_offset_ = 0;  // an offset, not a pointer: the block may move when it grows
  // ---
  DirectSoundAudioRenderer renderer_;
  // --- set before Start, read by the engine's threads
  AudioPullFn sound_source_ = nullptr;
  void* sound_context_ = nullptr;
  VideoCallback picture_callback_ = nullptr;
  HostWindowHandle window_ = nullptr;
  bool has_video_ = false;
  bool has_audio_ = false;
  // --- read by all three threads without a lock
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> start_tick_{0};
  uint32_t pause_tick_ = 0;
  uint32_t volume_ = 100;
  platform::Mutex presentation_lock_;
  platform::Mutex sound_lock_;
  // Guards pacing_thread_: the thread may reach Stop before Start has stored its handle.
  platform::Mutex thread_lock_;
  std::shared_ptr<platform::Thread> pacing_thread_;
};

}  // namespace vexlo
