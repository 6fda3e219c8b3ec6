// The DecoderState machine that a Decode run and playback share, and the playback slots. Pause, Resume,
// Stop and GetState may come from any thread, from a run's callbacks or from a playback's: for a run
// they only change state_, an atomic that the run reads at every test. During playback they act on the
// player; Play, the player's making and discarding and the feed are in decoder_playback.cpp. None of
// them takes the feed lock, so they reach a run or a playback whatever it holds.
//
// They may race with each other and with a Play on another thread (an end-message handler that plays
// again): each acts on the player it found, and the state they leave is always one a host can act on:
// Decoding only while a run goes, Playing or Paused only with a player.
#include "decoder/decoder.h"

namespace vexlo {

ResultCode VEXLO_CALL DecoderImpl::Pause() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  int32_t expected = Decoding;
  if (runs_ > 0 && state_.compare_exchange_strong(expected, Paused)) return r;
  auto player = CurrentPlayer();
  expected = Playing;
  if (player && player->IsRunning() && state_.compare_exchange_strong(expected, Paused)) {
    player->TogglePause();
    // A Play on another thread replaced the player meanwhile: the pause landed on the old one, and the
    // new one plays on.
    expected = Paused;
    if (CurrentPlayer() != player && PlaybackRunning()) state_.compare_exchange_strong(expected, Playing);
  }
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Resume() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  auto player = CurrentPlayer();
  int32_t expected = Paused;
  if (player && player->IsRunning()) {
    if (state_.compare_exchange_strong(expected, Playing)) player->Start();
    return r;
  }
  // A paused run goes on; a pause whose playback is gone has nothing to resume.
  state_.compare_exchange_strong(expected, runs_ > 0 ? Decoding : Stopped);
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Stop() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  if (CurrentPlayer()) {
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

// Each new player starts at full volume; the Decoder keeps none of its own.
ResultCode VEXLO_CALL DecoderImpl::SetVolume(uint32_t volume) {
  const ResultCode r = ReadyCheck();
  if (auto player = CurrentPlayer()) player->SetVolume(volume);
  return r;
}

}  // namespace vexlo
