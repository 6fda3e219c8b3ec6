// The DecoderState machine that a Decode run and playback share, and the playback slots. Pause, Resume,
// Stop and GetState may come from the host's thread, from a run's callbacks or from another thread
// while a run goes: for a run they only change state_, an atomic that the run reads at every test.
// During playback they act on the engine; Play, the engine's making and discarding and the feeding
// routines are in src/playback/decoder_playback.cpp.
#include "decoder/decoder.h"
#include "playback/playback.h"

namespace vexlo {

ResultCode VEXLO_CALL DecoderImpl::Pause() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  int32_t expected = Decoding;
  if (state_.compare_exchange_strong(expected, Paused)) return r;
  auto engine = CurrentEngine();
  expected = Playing;
  if (engine && engine->IsRunning() && state_.compare_exchange_strong(expected, Paused)) engine->TogglePause();
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Resume() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  auto engine = CurrentEngine();
  int32_t expected = Paused;
  if (engine && engine->IsRunning()) {
    if (state_.compare_exchange_strong(expected, Playing)) engine->Start();
    return r;
  }
  state_.compare_exchange_strong(expected, Decoding);
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Stop() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  if (CurrentEngine()) {
    int32_t current = state_;
    if (current == Playing || current == Paused) {
      state_ = Stopped;
      DiscardEngine();
      return r;
    }
  }
  // A run ends at its next look at the state.
  int32_t current = state_;
  while ((current == Decoding || current == Paused) && !state_.compare_exchange_weak(current, Stopped)) {
  }
  return r;
}

DecoderState VEXLO_CALL DecoderImpl::GetState() {
  RefreshPlayback();
  return state_;
}

// Each new engine starts at full volume; the Decoder keeps none of its own.
ResultCode VEXLO_CALL DecoderImpl::SetVolume(uint32_t volume) {
  const ResultCode r = ReadyCheck();
  if (auto engine = CurrentEngine()) engine->SetVolume(volume);
  return r;
}

}  // namespace vexlo
