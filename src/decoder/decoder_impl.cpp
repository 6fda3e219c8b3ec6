// The Decoder object: construction, opening and closing, options, stream selection and the time range.
// Runs on the host's thread; the streams themselves are the reader's (stream_open.cpp).
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec_threads.h"
#include "decoder/decoder.h"

namespace vexlo {

DecoderImpl::DecoderImpl(const char* file_name, PlayerFactory players)
    : file_name_(file_name ? file_name : ""), players_(std::move(players)) {
  // Until a probe fills it, the record describes nothing, in the default layout, as seekable.
  media_info_.pixelType = PixelI420;
  media_info_.seekable = 1;
  // The option holders: never opened, they only keep the values hosts set.
  options_.codec.reset(avcodec_alloc_context3(nullptr));
  options_.format.reset(avformat_alloc_context());
  if (!options_.codec || !options_.format) throw std::bad_alloc();
  ResetState();
}

DecoderImpl::~DecoderImpl() {
  // Playback ends before the feed lock is taken: the pacing thread may be waiting for that lock inside
  // a picture decode, and stopping it waits for the thread. Its feed is cut off from then on.
  {
    StreamsHold streams(*this);
    platform::MutexLock hold(reader_.Lock());
    Close();
  }
}

namespace {

// The operations that call the host back which each thread is inside, outermost first. Play may run on
// the pacing thread too (from the host's end-of-playback handler), so the record is the thread's own: a
// FreeDecoder defers only to an operation of its own thread. Deeper nesting than this is not recorded,
// and a FreeDecoder there destroys at once, as it would outside any callback.
struct HostCall {
  const DecoderImpl* decoder;
  bool free_on_return;
};
constexpr int kMostHostCalls = 16;
thread_local HostCall t_host_calls[kMostHostCalls];
thread_local int t_host_depth = 0;

}  // namespace

void DecoderImpl::EnterHostCall() {
  if (t_host_depth < kMostHostCalls) t_host_calls[t_host_depth] = HostCall{this, false};
  ++t_host_depth;
}

bool DecoderImpl::LeaveHostCall() {
  --t_host_depth;
  return t_host_depth < kMostHostCalls && t_host_calls[t_host_depth].free_on_return;
}

void DecoderImpl::Destroy(DecoderImpl* decoder) {
  if (decoder == nullptr) return;
  const int recorded = t_host_depth < kMostHostCalls ? t_host_depth : kMostHostCalls;
  for (int i = 0; i < recorded; ++i) {
    if (t_host_calls[i].decoder != decoder) continue;
    // The outermost operation on this Decoder destroys it; the run ends at its next look at the state.
    t_host_calls[i].free_on_return = true;
    decoder->destroy_requested_ = true;
    decoder->state_ = Stopped;
    return;
  }
  delete decoder;
}

// The Decoder's own part of a closed state; the reader's is its Close.
void DecoderImpl::ResetState() {
  state_ = Stopped;
  play_offset_ = 0.0;
  has_presented_ = false;
  resume_after_ms_ = -1;
}

ResultCode VEXLO_CALL DecoderImpl::SetDecodeParams(DecodeParams* params) {
  // A null record is refused quietly: the operation always answers 0.
  if (params != nullptr) params_ = *params;
  return Ok;
}

ResultCode VEXLO_CALL DecoderImpl::Open() {
  return Guarded<ResultCode>(GenericError, [&]() -> ResultCode {
    if (reader_.IsOpen()) return Ok;
    StreamsHold streams(*this);
    if (reader_.IsOpen()) return Ok;
    Close();
    GetMediaInfo(&media_info_);
    return OpenStreams();
  });
}

ResultCode DecoderImpl::OpenStreams() {
  StreamChoice choice;
  choice.file_name = file_name_.c_str();
  choice.params = &params_;
  choice.info = &media_info_;
  choice.video = selected_video_;
  choice.audio = selected_audio_;
  choice.thread_count = &thread_count_;
  return reader_.Open(choice);
}

ResultCode VEXLO_CALL DecoderImpl::Close() {
  return Guarded<ResultCode>(Ok, [&]() -> ResultCode {
    // The playback ends first, outside the feed lock (see StreamsHold).
    StreamsHold streams(*this);
    reader_.Close();
    ResetState();
    return Ok;
  });
}

ResultCode VEXLO_CALL DecoderImpl::SetTimeRange(double start_s, double end_s) {
  start_time_ = start_s;
  end_time_ = end_s;
  return reader_.IsOpen() ? Ok : NotInitialized;
}

ResultCode VEXLO_CALL DecoderImpl::SetOption(const char* name, const char* value) {
  return Guarded<ResultCode>(GenericError, [&]() -> ResultCode {
    if (name == nullptr) return IncorrectArguments;
    if (value == nullptr) value = "";
    // Not an FFmpeg option: it switches the Decoder's own de-interlacing.
    if (std::strcmp(name, "do_deinterlace") == 0) {
      reader_.SetDeinterlacing(std::atoi(value) != 0);
      return Ok;
    }
    // The codec holder first, then the container holder. A known option whose value does not parse
    // is refused as well (and not recorded), rather than reported as set.
    // Values are written with '.', whatever the host's locale; FFmpeg parses with the C library.
    platform::ClassicNumbers classic;
    int rc = av_opt_set(options_.codec.get(), name, value, 0);
    if (rc == AVERROR_OPTION_NOT_FOUND) rc = av_opt_set(options_.format.get(), name, value, 0);
    if (rc < 0) return IncorrectArguments;
    ClampCodecThreads(options_.codec.get());
    // FFmpeg's log level is process-wide; a debug request raises it for every object.
    int64_t debug = 0;
    if (av_opt_get_int(options_.codec.get(), "debug", 0, &debug) >= 0 && debug != 0) {
      av_log_set_level(AV_LOG_DEBUG);
    }
    options_.names.emplace(name, value);
    return Ok;
  });
}

// An open Decoder reopens on the new selection, so the number it answers for is the one it decodes.
bool DecoderImpl::SelectStream(int32_t number, int32_t count, int32_t* selected) {
  return Guarded(false, [&] {
    bool answer = false;
    if (number >= 0 && number <= count - 1) {
      *selected = number;
      answer = true;
    }
    if (reader_.IsOpen()) {
      StreamsHold streams(*this);
      Close();
      if (Open() != Ok) answer = false;
    }
    return answer;
  });
}

bool VEXLO_CALL DecoderImpl::SelectVideoStream(int32_t number) {
  return SelectStream(number, media_info_.videoCount, &selected_video_);
}

bool VEXLO_CALL DecoderImpl::SelectAudioStream(int32_t number) {
  return SelectStream(number, media_info_.audioCount, &selected_audio_);
}

}  // namespace vexlo
