// The DecoderState machine that a Decode run and playback share, and the playback slots. Pause, Resume,
// Stop and GetState may come from the host's thread, from a run's callbacks or from another thread
// while a run goes: for a run they only change state_, an atomic that the run reads at every test.
// The playback engine joins here: RefreshPlayback, DiscardEngine and PlaybackRunning are where it is
// looked at, and Play and SetVolume where it is made and driven.
#include "decoder/decoder.h"

namespace vexlo {

// A playback that has ended by itself is noticed here and discarded. No engine exists yet, so there is
// nothing to notice.
void DecoderImpl::RefreshPlayback() {}

void DecoderImpl::DiscardEngine() {}

bool DecoderImpl::PlaybackRunning() const { return false; }

ResultCode VEXLO_CALL DecoderImpl::Pause() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  int32_t expected = Decoding;
  state_.compare_exchange_strong(expected, Paused);
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Resume() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  int32_t expected = Paused;
  state_.compare_exchange_strong(expected, Decoding);
  return r;
}

ResultCode VEXLO_CALL DecoderImpl::Stop() {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  // A run ends at its next look at the state.
  int32_t current = state_;
  while ((current == Decoding || current == Paused) && !state_.compare_exchange_weak(current, Stopped)) {
  }
  return r;
}

// Until playback exists there is nothing to start: an open file is refused like a closed one.
ResultCode VEXLO_CALL DecoderImpl::Play(HostWindowHandle window) {
  const ResultCode r = ReadyCheck();
  if (r != Ok) return r;
  RefreshPlayback();
  (void)window;
  return NotInitialized;
}

DecoderState VEXLO_CALL DecoderImpl::GetState() {
  RefreshPlayback();
  return state_;
}

ResultCode VEXLO_CALL DecoderImpl::SetVolume(uint32_t volume) {
  (void)volume;
  return ReadyCheck();
}

}  // namespace vexlo
