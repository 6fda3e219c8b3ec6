// The conversion of decoded sound into the Decoder's one output format: signed 16-bit interleaved at the
// rate and channel count fixed when the stream was opened.
#include <climits>

#include "decoder/sound_converter.h"

namespace vexlo {
namespace {

// A layout the mixing matrix can be built from: one without a channel order (as decoders give for WAV
// without a channel mask) is read as the usual layout of its channel count, as the ffmpeg command line
// reads it.
void UsableLayout(const AVChannelLayout& given, AVChannelLayout* usable) {
  if (given.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&given) == 0) {
    av_channel_layout_default(usable, given.nb_channels);
  } else {
    av_channel_layout_copy(usable, &given);
  }
}

}  // namespace

SoundConverter::~SoundConverter() { av_channel_layout_uninit(&source_layout_); }

void SoundConverter::Open(int rate, int channels) {
  Reset();
  rate_ = rate > 0 ? rate : 0;
  channels_ = channels == 1 ? 1 : (channels > 0 ? 2 : 0);
}

void SoundConverter::Reset() {
  resampler_.reset();
  source_format_ = -1;
  source_rate_ = 0;
  av_channel_layout_uninit(&source_layout_);
  flushing_ = false;
}

bool SoundConverter::Matches(const AVFrame& frame) const {
  return resampler_ && source_format_ == frame.format && source_rate_ == frame.sample_rate &&
         av_channel_layout_compare(&source_layout_, &frame.ch_layout) == 0;
}

bool SoundConverter::Remake(const AVFrame& frame) {
  Reset();
  if (channels_ <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) return false;
  // A stream whose opened rate was unknown takes the rate of its first block.
  if (rate_ == 0) rate_ = frame.sample_rate;
  AVChannelLayout in{};
  UsableLayout(frame.ch_layout, &in);
  AVChannelLayout out{};
  av_channel_layout_default(&out, channels_);
  // libswresample's own matrix is the standard down-mix: centre and surrounds at -3 dB, LFE left out,
  // and, for 16-bit output, every row scaled so that its coefficients add up to at most 1: no sum can
  // clip. It is the matrix the ffmpeg command line uses for "-ac 2".
  SwrContext* swr = nullptr;
  const int made = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (made < 0) return false;
  resampler_.reset(swr);
  if (swr_init(swr) < 0) {
    resampler_.reset();
    return false;
  }
  source_format_ = frame.format;
  source_rate_ = frame.sample_rate;
  av_channel_layout_copy(&source_layout_, &frame.ch_layout);
  return true;
}

int64_t SoundConverter::Bound(const AVFrame& frame) const {
  const int64_t held = resampler_ ? swr_get_out_samples(resampler_.get(), 0) : 0;
  if (Matches(frame)) return swr_get_out_samples(resampler_.get(), frame.nb_samples);
  // A new conversion is made for this frame: what the old one holds comes first. The resampler's filter
  // may keep back or add a few dozen samples; the margin covers them.
  constexpr int64_t kFilterMargin = 256;
  const int target_rate = rate_ > 0 ? rate_ : frame.sample_rate;
  const int64_t converted = frame.sample_rate > 0
                                ? av_rescale_rnd(frame.nb_samples, target_rate, frame.sample_rate, AV_ROUND_UP)
                                : 0;
  return (held > 0 ? held : 0) + converted + kFilterMargin;
}

int SoundConverter::Convert(const AVFrame& frame, uint8_t* out, int room) {
  if (room <= 0 || frame.nb_samples <= 0) return 0;
  int written = 0;
  if (!Matches(frame)) {
    // The old conversion's tail (the resampler's delay) belongs before the new format's samples.
    written = Flush(out, room);
    if (!Remake(frame)) return written;
  }
  uint8_t* at = out + static_cast<ptrdiff_t>(written) * BlockAlign();
  const int n = swr_convert(resampler_.get(), &at, room - written, const_cast<const uint8_t**>(frame.extended_data),
                            frame.nb_samples);
  return n > 0 ? written + n : written;
}

int SoundConverter::TakeHeld(uint8_t* out, int room) {
  if (!resampler_ || room <= 0 || swr_get_out_samples(resampler_.get(), 0) <= 0) return 0;
  // Input of no samples gives out what is buffered without ending the stream; no input at all would
  // flush the resampler, after which it could not go on with the next block.
  static const uint8_t kNoSamples[1] = {0};
  const uint8_t* none[1] = {kNoSamples};
  const int n = swr_convert(resampler_.get(), &out, room, flushing_ ? nullptr : none, 0);
  return n > 0 ? n : 0;
}

int SoundConverter::Flush(uint8_t* out, int room) {
  if (!resampler_ || room <= 0) return 0;
  flushing_ = true;
  const int n = swr_convert(resampler_.get(), &out, room, nullptr, 0);
  return n > 0 ? n : 0;
}

}  // namespace vexlo
