// What the Decoder needs from a playback and what a playback needs from the Decoder, declared here so
// that the decoder knows no player: the playback subsystem implements Player on top of PlaybackFeed,
// and the library boundary hands each Decoder a PlayerFactory that makes one.
//
// Threads: the Decoder calls a Player from whichever thread runs its operation (the host's, or a
// playback thread when host code called there re-enters the Decoder). A player calls its feed from its
// own threads: FeedSound on the sound renderer's tick (and on the host's thread for the first fill
// inside Start), FeedPicture on its pacing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vexlo.h"

namespace vexlo {

// What the Decoder tells a player about the file it plays.
struct StreamDescription {
  bool has_video = false;
  double frame_rate = 0.0;    // pictures per second
  uint32_t picture_size = 0;  // bytes of one output picture; the frame slot is made at least this large
  bool has_audio = false;
  int32_t sample_rate = 0;  // per channel
  int16_t channels = 0;     // as delivered, 1 or 2
};

// The most one FeedSound call writes: the room a player keeps free for one chunk. The Decoder's
// decoded-sound block fits (checked where it is declared).
constexpr uint32_t kMaxAudioChunkBytes = 384000;

// The decoded media of one playback. The Decoder makes one for each playback and shares it with the
// player. Once the Decoder has let that playback go (stopped it, closed, or been destroyed) the feed
// answers 0 to every call: a playback thread that outlived its Stop never reaches into the Decoder again.
class PlaybackFeed {
 public:
  virtual ~PlaybackFeed() = default;
  // One decoded packet of sound (16-bit interleaved, at most kMaxAudioChunkBytes) at destination; the
  // byte count, or 0 once the sound has ended (a damaged packet is passed over, never reported as 0).
  virtual int32_t FeedSound(uint8_t* destination) = 0;
  // The next picture's 32-byte plane record at destination and its time, in seconds from where the
  // playback began, at *time; non-zero when a picture was delivered, 0 at the end of the pictures.
  virtual int32_t FeedPicture(uint8_t* destination, double* time) = 0;
};

// One playback, as the Decoder drives it. Results follow the engine's convention: 0 done, 1 refused.
class Player {
 public:
  virtual ~Player() = default;
  // Starts the playback, or resumes a paused one.
  virtual int32_t Start() = 0;
  virtual int32_t TogglePause() = 0;
  // Stops the playback; afterwards no picture is handed to the host and the feed is not called.
  virtual int32_t Stop() = 0;
  virtual int32_t Teardown() = 0;
  virtual int32_t SetVolume(uint32_t volume) = 0;
  virtual bool IsRunning() const = 0;
  virtual bool IsPaused() const = 0;
  // Where the playback stands, in seconds from where it began: the time of the last picture handed to
  // the host or, without pictures, of the sound the renderer has played. False while it has neither.
  virtual bool PlayedPosition(double* seconds) const = 0;
};

// What a player is made from: the host's window (which receives the end message), the description,
// the feed and the host's picture callback (may be null).
struct PlayerSetup {
  HostWindowHandle window = nullptr;
  StreamDescription description;
  std::shared_ptr<PlaybackFeed> feed;
  VideoCallback picture_callback = nullptr;
};

// Makes a player that is set up but not started; null when none can be made. The player may keep
// itself alive beyond the Decoder's last reference while one of its threads winds down.
using PlayerFactory = std::function<std::shared_ptr<Player>(const PlayerSetup&)>;

}  // namespace vexlo
