// The sound device on DirectSound: one looping secondary buffer with volume control that keeps playing
// when the window loses the focus, on the default device. Its play cursor is the device's own, so the
// renderer's clock follows what the sound card has consumed.

// First: the other Windows headers build on its types.
#include <windows.h>

// Then WAVEFORMATEX, which the DirectSound buffer description takes.
#include <mmsystem.h>

#include <dsound.h>

#include <cstring>
#include <new>

#include "core/platform/sound_device.h"

namespace vexlo::platform {
namespace {

template <class T>
void ReleaseCom(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

class DirectSoundDevice final : public SoundDevice {
 public:
  ~DirectSoundDevice() override { Close(); }

  void SetWindow(HostWindowHandle window) override { window_ = reinterpret_cast<HWND>(window); }

  bool Open(const SoundFormat& format, uint32_t buffer_bytes) override {
    Close();
    if (format.sample_rate <= 0 || format.channels <= 0 || format.bits_per_sample != 16) return false;
    const uint32_t frame_bytes = static_cast<uint32_t>(format.channels) * 2;
    if (buffer_bytes < DSBSIZE_MIN || buffer_bytes > DSBSIZE_MAX || buffer_bytes % frame_bytes != 0) return false;
    if (FAILED(DirectSoundCreate8(nullptr, &device_, nullptr))) {
      device_ = nullptr;
      return false;
    }
    // The cooperative level names the window whose focus the sound follows; a device made without one
    // (by a test, say) takes the desktop's.
    HWND window = window_ != nullptr ? window_ : GetDesktopWindow();
    if (FAILED(device_->SetCooperativeLevel(window, DSSCL_NORMAL))) {
      ReleaseCom(device_);
      return false;
    }
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channels);
    wave.nSamplesPerSec = static_cast<DWORD>(format.sample_rate);
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = static_cast<WORD>(frame_bytes);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * frame_bytes;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // GETCURRENTPOSITION2: the play cursor as the sound card has it, not an estimate ahead of it.
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = buffer_bytes;
    desc.lpwfxFormat = &wave;
    if (FAILED(device_->CreateSoundBuffer(&desc, &buffer_, nullptr))) {
      buffer_ = nullptr;
      ReleaseCom(device_);
      return false;
    }
    buffer_bytes_ = buffer_bytes;
    // Silent until written; the buffer's initial contents are not defined.
    SoundRegions all;
    if (Lock(0, buffer_bytes_, &all)) {
      std::memset(all.data1, 0, all.bytes1);
      if (all.data2 != nullptr) std::memset(all.data2, 0, all.bytes2);
      Unlock(all);
    }
    buffer_->SetCurrentPosition(0);
    buffer_->SetVolume(DSBVOLUME_MAX);
    return true;
  }

  uint32_t GetPlayCursor() override {
    DWORD play = 0, write = 0;
    if (buffer_ == nullptr || FAILED(buffer_->GetCurrentPosition(&play, &write))) return 0;
    return play;
  }

  bool Lock(uint32_t offset, uint32_t bytes, SoundRegions* regions) override {
    if (buffer_ == nullptr || regions == nullptr || offset >= buffer_bytes_ || bytes == 0 || bytes > buffer_bytes_) {
      return false;
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(buffer_->Restore()))
      hr = buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr)) return false;
    regions->data1 = static_cast<uint8_t*>(p1);
    regions->bytes1 = n1;
    regions->data2 = static_cast<uint8_t*>(p2);
    regions->bytes2 = p2 != nullptr ? n2 : 0;
    return true;
  }

  void Unlock(const SoundRegions& written) override {
    if (buffer_ != nullptr) buffer_->Unlock(written.data1, written.bytes1, written.data2, written.bytes2);
  }

  bool Play() override { return buffer_ != nullptr && SUCCEEDED(buffer_->Play(0, 0, DSBPLAY_LOOPING)); }

  void Stop() override {
    if (buffer_ != nullptr) buffer_->Stop();
  }

  void SetPosition(uint32_t offset) override {
    if (buffer_ != nullptr && offset < buffer_bytes_) buffer_->SetCurrentPosition(offset);
  }

  void SetAttenuation(int32_t centibels) override {
    if (buffer_ == nullptr) return;
    if (centibels > DSBVOLUME_MAX) centibels = DSBVOLUME_MAX;
    if (centibels < DSBVOLUME_MIN) centibels = DSBVOLUME_MIN;
    buffer_->SetVolume(centibels);
  }

  void Close() override {
    if (buffer_ != nullptr) buffer_->Stop();
    ReleaseCom(buffer_);
    ReleaseCom(device_);
    buffer_bytes_ = 0;
  }

 private:
  HWND window_ = nullptr;
  IDirectSound8* device_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  uint32_t buffer_bytes_ = 0;
};

}  // namespace

std::unique_ptr<SoundDevice> CreateSoundDevice(const char* backend) {
  if (backend != nullptr && std::strcmp(backend, "dsound") != 0) return nullptr;
  return std::unique_ptr<SoundDevice>(new (std::nothrow) DirectSoundDevice);
}

}  // namespace vexlo::platform
