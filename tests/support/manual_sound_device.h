// A sound device for deterministic playback tests: its play cursor moves only when the test moves it,
// and it remembers what was written where. The renderer owns the device; the test keeps the shared
// ManualSound state that the factory hands every device it makes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/sound_device.h"

namespace vexlo::test {

struct ManualSound {
  std::mutex lock;
  // --- guarded by lock
  std::vector<uint8_t> ring;
  vexlo::platform::SoundFormat format;
  bool open = false;
  bool playing = false;
  int32_t attenuation = 0;
  int opens = 0;
  int plays = 0;
  int stops = 0;
  uint64_t bytes_written = 0;
  std::vector<uint8_t> heard;  // what Consume played, in order
  // ---
  std::atomic<uint32_t> cursor{0};
  std::atomic<bool> refuse_open{false};

  // Moves the cursor on by bytes, as a playing device would (wrapping at the end of the ring).
  void Advance(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (ring.empty()) return;
    cursor = static_cast<uint32_t>((cursor + static_cast<uint64_t>(bytes)) % ring.size());
  }
  void SetCursor(uint32_t at) { cursor = at; }
  // As a playing device does: plays bytes from the cursor on, keeping what it played; nothing while the
  // device is stopped.
  void Consume(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (!playing || ring.empty()) return;
    uint32_t c = cursor;
    for (uint32_t i = 0; i < bytes; ++i) {
      heard.push_back(ring[c]);
      c = c + 1 == ring.size() ? 0 : c + 1;
    }
    cursor = c;
  }
  std::vector<uint8_t> Heard() {
    std::lock_guard<std::mutex> guard(lock);
    return heard;
  }
  std::vector<uint8_t> Ring() {
    std::lock_guard<std::mutex> guard(lock);
    return ring;
  }
};

class ManualSoundDevice final : public vexlo::platform::SoundDevice {
 public:
  explicit ManualSoundDevice(std::shared_ptr<ManualSound> state) : s_(std::move(state)) {}

  bool Open(const vexlo::platform::SoundFormat& format, uint32_t buffer_bytes) override {
    if (s_->refuse_open) return false;
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->ring.assign(buffer_bytes, 0);
    s_->format = format;
    s_->open = true;
    s_->playing = false;
    s_->cursor = 0;
    ++s_->opens;
    return true;
  }
  uint32_t GetPlayCursor() override { return s_->cursor; }
  bool Lock(uint32_t offset, uint32_t bytes, vexlo::platform::SoundRegions* r) override {
    std::lock_guard<std::mutex> guard(s_->lock);
    const uint32_t size = static_cast<uint32_t>(s_->ring.size());
    if (offset >= size || bytes > size) return false;
    const uint32_t first = std::min(bytes, size - offset);
    r->data1 = s_->ring.data() + offset;
    r->bytes1 = first;
    r->data2 = bytes > first ? s_->ring.data() : nullptr;
    r->bytes2 = bytes - first;
    return true;
  }
  void Unlock(const vexlo::platform::SoundRegions& r) override {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->bytes_written += r.bytes1 + r.bytes2;
  }
  bool Play() override {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->playing = true;
    ++s_->plays;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->playing = false;
    ++s_->stops;
  }
  void SetPosition(uint32_t offset) override { s_->cursor = offset; }
  void SetAttenuation(int32_t centibels) override {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->attenuation = centibels;
  }
  void Close() override {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->open = false;
    s_->playing = false;
  }

 private:
  std::shared_ptr<ManualSound> s_;
};

inline vexlo::platform::SoundDeviceFactory ManualSoundFactory(const std::shared_ptr<ManualSound>& state) {
  return
      [state]() -> std::unique_ptr<vexlo::platform::SoundDevice> { return std::make_unique<ManualSoundDevice>(state); };
}

}  // namespace vexlo::test
