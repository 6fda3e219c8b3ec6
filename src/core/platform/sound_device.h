// The sound output the playback renderer writes to: one looping buffer of N bytes that the device plays
// over and over from its play cursor. The renderer keeps the part behind the cursor refilled; it locks a
// byte range ahead of its fill position, which comes back as one region or, when the range runs past
// the end of the buffer, two (the second starting at byte 0), writes into them and unlocks them.
//
// Backends are chosen at run time through a factory, so tests can hand the renderer a device whose
// cursor they move by hand. The default backend is SDL2's audio on Linux (sdl2/sound_device_sdl2.cpp),
// DirectSound on Windows (win32/sound_device_dsound.cpp).
//
// Threads: the renderer calls the operations from its own threads (the host's thread, its timer thread),
// never two at once, except GetPlayCursor and SetAttenuation, which may come at any time. The device's
// own playback (a backend thread) reads the buffer at the cursor and moves the cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vexlo.h"

namespace vexlo::platform {

// Interleaved signed 16-bit PCM is all the library plays.
struct SoundFormat {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits_per_sample = 16;
};

// The writable part of a locked range. data2 is null and bytes2 0 when the range does not wrap. On
// Unlock the byte counts say how much was written into each region.
struct SoundRegions {
  uint8_t* data1 = nullptr;
  uint32_t bytes1 = 0;
  uint8_t* data2 = nullptr;
  uint32_t bytes2 = 0;
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  // The host window the sound belongs to, given before Open: DirectSound sets its cooperative level on
  // it. Devices with no notion of windows ignore it.
  virtual void SetWindow(HostWindowHandle window) { (void)window; }

  // Opens the device with a silent looping buffer of buffer_bytes (a whole number of sample frames),
  // stopped, cursor at 0, no attenuation. False when there is no device or it refuses the format.
  virtual bool Open(const SoundFormat& format, uint32_t buffer_bytes) = 0;
  // Byte offset in the buffer of the next byte the device plays.
  virtual uint32_t GetPlayCursor() = 0;
  // Makes bytes from offset writable (bytes at most the buffer size, offset inside the buffer).
  virtual bool Lock(uint32_t offset, uint32_t bytes, SoundRegions* regions) = 0;
  // Ends a Lock; written holds the regions of the Lock with the byte counts actually written.
  virtual void Unlock(const SoundRegions& written) = 0;
  // Starts playing in a loop from the cursor; the cursor wraps to 0 at the end of the buffer.
  virtual bool Play() = 0;
  // Stops playing; the cursor stays where it is.
  virtual void Stop() = 0;
  // Moves the cursor (the rewind to 0 before a start).
  virtual void SetPosition(uint32_t offset) = 0;
  // Attenuation in hundredths of a decibel, 0 (full level) down to -10000 (silence).
  virtual void SetAttenuation(int32_t centibels) = 0;
  // Stops and releases the device and its buffer; Open may be called again.
  virtual void Close() = 0;
};

using SoundDeviceFactory = std::function<std::unique_ptr<SoundDevice>()>;

// A device of the named backend ("sdl2" on Linux, "dsound" on Windows), or of the default one for null.
// Null for an unknown name.
std::unique_ptr<SoundDevice> CreateSoundDevice(const char* backend = nullptr);

}  // namespace vexlo::platform
