// Converts interleaved 16-bit sound between channel counts and rates with libswresample. The output
// block is reused and only grows: the expected output plus 1,024 bytes of slack, so a stream of
// equal-sized blocks allocates once.
#include <cstring>
#include <limits>

#include "convert/convert.h"

namespace vexlo {

ff::SwrPtr MakeSoundConverter(int32_t input_channels, int32_t input_rate, int32_t output_channels,
                              int32_t output_rate) {
  if (input_channels <= 0 || input_rate <= 0 || output_channels <= 0 || output_rate <= 0) return nullptr;
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, input_channels);
  av_channel_layout_default(&out_layout, output_channels);
  SwrContext* swr = nullptr;
  const int rc = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, output_rate, &in_layout, AV_SAMPLE_FMT_S16,
                                     input_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (rc < 0 || swr == nullptr) return nullptr;
  ff::SwrPtr made(swr);
  if (input_channels == 1 && output_channels == 2) {
    const double duplicate[2] = {1.0, 1.0};
    if (swr_set_matrix(made.get(), duplicate, 1) < 0) return nullptr;
  } else if (input_channels == 2 && output_channels == 1) {
    const double average[2] = {0.5, 0.5};
    if (swr_set_matrix(made.get(), average, 2) < 0) return nullptr;
  }
  if (swr_init(made.get()) < 0) return nullptr;
  return made;
}

AudioResampleImpl::~AudioResampleImpl() = default;

bool VEXLO_CALL AudioResampleImpl::Init(int32_t input_channels, int32_t input_rate, int32_t output_channels,
                                        int32_t output_rate) {
  return Guarded(false, [&] {
    input_channels_ = input_channels;
    input_rate_ = input_rate;
    output_channels_ = output_channels;
    output_rate_ = output_rate;
    ready_ = false;
    resampler_.reset();
    // Counts or rates of 0 or less would make the ratio and the frame count meaningless.
    if (input_channels <= 0 || input_rate <= 0 || output_channels <= 0 || output_rate <= 0) return false;
    ratio_ = (static_cast<double>(input_channels) / output_channels) * (static_cast<double>(input_rate) / output_rate);
    if (input_channels == output_channels && input_rate == output_rate) return ready_ = true;

    ff::SwrPtr made = MakeSoundConverter(input_channels, input_rate, output_channels, output_rate);
    if (!made) return false;
    resampler_ = std::move(made);
    return ready_ = true;
  });
}

int32_t VEXLO_CALL AudioResampleImpl::Resample(const uint8_t* input, int32_t bytes) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    // Without a set-up that succeeded there is nothing to convert with: in particular a copy between
    // formats that differ would overrun the block sized for the conversion.
    if (!ready_ || input == nullptr || bytes <= 0) return 0;
    // Room for the expected output plus slack; what the block held before need not survive. A block past
    // what a byte count can express is refused rather than wrapped.
    const double wanted = bytes / ratio_ + 1024.0;
    if (!(wanted < static_cast<double>(std::numeric_limits<int32_t>::max()))) return 0;
    const auto needed = static_cast<int32_t>(wanted);
    if (needed > output_capacity_) {
      output_.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(needed))));
      output_capacity_ = output_ ? needed : 0;
      if (!output_) return 0;
    }
    if (!resampler_) {
      std::memcpy(output_.get(), input, static_cast<size_t>(bytes));
      return bytes;
    }
    // Whole frames by integer division, the count callers compute from the same byte count; a trailing
    // partial frame is dropped.
    const int frames = (bytes / input_channels_) / 2;
    const int room = output_capacity_ / (output_channels_ * 2);
    uint8_t* out = output_.get();
    const uint8_t* in = input;
    const int n = swr_convert(resampler_.get(), &out, room, &in, frames);
    if (n < 0) return 0;
    return n * output_channels_ * 2;
  });
}

uint8_t* VEXLO_CALL AudioResampleImpl::GetOutputBuffer() { return output_.get(); }
int32_t VEXLO_CALL AudioResampleImpl::GetOutputChannels() { return output_channels_; }
int32_t VEXLO_CALL AudioResampleImpl::GetOutputRate() { return output_rate_; }

}  // namespace vexlo
