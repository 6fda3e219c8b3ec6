// Encoding: the Encoder (encoders, container, parameters, options and presets, output set-up, adding
// pictures and sound, closing) and the EncoderUtility that fits pictures to its frame.
//
// Threads: every operation runs on the host's threads. Only AddVideoFrame, AddVideoBuffer and AddAudio
// take the Encoder's lock, for all of their work, so one thread may add pictures while another adds
// sound; every other operation must not overlap any other call on the same Encoder. The fitter takes
// no lock.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/ffmpeg_ptr.h"
#include "core/platform/platform.h"

namespace vexlo {

// ---------------------------------------------------------------------------------------------------------
// Fits source pictures of any size and of the five layouts to the encoder's frame size and pixel format.
class EncoderUtilityImpl final : public EncoderUtility {
 public:
  EncoderUtilityImpl() = default;
  ~EncoderUtilityImpl();
  EncoderUtilityImpl(const EncoderUtilityImpl&) = delete;
  EncoderUtilityImpl& operator=(const EncoderUtilityImpl&) = delete;

  bool VEXLO_CALL Init(int32_t target_width, int32_t target_height, int32_t source_width, int32_t source_height,
                       PixelTypeCode source_type, bool keep_aspect, int32_t crop_left, int32_t crop_right,
                       int32_t crop_top, int32_t crop_bottom, int32_t pad_left, int32_t pad_right, int32_t pad_top,
                       int32_t pad_bottom) override;
  bool VEXLO_CALL FitBuffer(uint8_t* source) override;
  VFrameData* VEXLO_CALL GetOutputPicture() override;
  int32_t VEXLO_CALL GetOutputWidth() override;
  int32_t VEXLO_CALL GetOutputHeight() override;
  bool VEXLO_CALL FitPicture(VFrameData* source) override;
  void VEXLO_CALL ForceScaler() override;

  // For the Encoder: the codec's pixel format, given before Init (AV_PIX_FMT_NONE when the host chose
  // none; the output is then in the source layout).
  void SetTargetLayout(AVPixelFormat layout) { target_layout_ = layout; }
  AVPixelFormat GetTargetLayout() const { return target_layout_; }
  AVPixelFormat GetSourceLayout() const { return source_layout_; }
  int32_t GetSourceWidth() const { return source_width_; }
  int32_t GetSourceHeight() const { return source_height_; }
  // The last step of Init; false when no scaler or output picture can be made.
  bool SetupScaler(int32_t source_width, int32_t source_height);
  // True when a record has every plane of the source layout, each with lines at least a row of the
  // source width long (either sign): shorter lines would have the scaler or the copy read past each row
  // into the next, and past the picture's end.
  bool AcceptsSource(const VFrameData& picture) const;

  // Read-only views of the geometry for tests; the Encoder reads HasScaler and ExchangesSource too.
  int32_t PadTop() const { return pad_top_; }
  int32_t PadBottom() const { return pad_bottom_; }
  int32_t PadLeft() const { return pad_left_; }
  int32_t PadRight() const { return pad_right_; }
  int32_t CropTop() const { return crop_top_; }
  int32_t CropBottom() const { return crop_bottom_; }
  int32_t CropLeft() const { return crop_left_; }
  int32_t CropRight() const { return crop_right_; }
  int32_t ScaledWidth() const { return scaled_width_; }
  int32_t ScaledHeight() const { return scaled_height_; }
  bool HasScaler() const { return scaler_ != nullptr; }
  bool ExchangesSource() const { return source_exchange_; }

 private:
  AVPixelFormat OutputLayout() const;
  void PaintBorders();
  void Release();

  int32_t pad_top_ = 0, pad_bottom_ = 0, pad_left_ = 0, pad_right_ = 0;
  const std::array<int32_t, 3> pad_colour_ = {16, 128, 128};  // Y, Cb, Cr: black
  int32_t crop_top_ = 0, crop_bottom_ = 0, crop_left_ = 0, crop_right_ = 0;
  int32_t scaled_width_ = 320, scaled_height_ = 240;
  int32_t source_width_ = -1, source_height_ = -1;
  AVPixelFormat source_layout_ = AV_PIX_FMT_NONE;
  AVPixelFormat target_layout_ = AV_PIX_FMT_YUV420P;
  // The scaler writes whole SIMD words, past the end of short rows: the output picture has aligned rows
  // and room after its last one, which AllocPicture's packed pictures do not.
  bool AllocOutput(AVPixelFormat layout, int32_t width, int32_t height);
  VFrameData output_record_{};
  VFrameData* output_ = nullptr;  // &output_record_ once made; its block is FFmpeg's
  bool source_exchange_ = false;
  ff::SwsPtr scaler_;  // null: the source is copied unchanged
  bool borders_on_ = false;
  bool crops_on_ = false;
  bool scaler_forced_ = false;
};

// ---------------------------------------------------------------------------------------------------------
// Everything an Encoder is configured with. Kept together so that tests of the configuration can read it
// as a whole; the option holders and remembered names live in EncoderImpl.
struct EncoderConfig {
  // Encoders and container.
  const AVOutputFormat* container = nullptr;
  int32_t has_video = 0, has_audio = 0;
  AVCodecID video_codec_id = AV_CODEC_ID_NONE, audio_codec_id = AV_CODEC_ID_NONE;
  // The encoders chosen by name: an id alone cannot tell libxvid from mpeg4 or libtwolame from mp2.
  const AVCodec* video_codec = nullptr;
  const AVCodec* audio_codec = nullptr;
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  int32_t thread_count = 2;

  // Video parameters.
  int32_t destination_width = 0, destination_height = 0;
  int32_t source_width = 0, source_height = 0;
  PixelTypeCode source_type = 0;
  // crop left, right, top, bottom, pad left, right, top, bottom
  std::array<int32_t, 8> margins = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t video_bit_rate = 200;
  int32_t frame_rate_num = 25, frame_rate_den = 1;
  double frame_duration = 0.0;
  bool has_frame_duration = false;
  size_t video_output_size = 0x100000;

  // Sound parameters.
  int32_t sample_rate = 0, channels = 0, audio_bit_rate = 0;
  int32_t converter_input_channels = -1, converter_input_rate = -1;
  int32_t volume = 256;

  // Option values.
  uint32_t video_codec_tag = 0, audio_codec_tag = 0;
  int32_t strictness = 0;
  int64_t recording_time = 0;  // seconds since 1970
  std::string title, author, copyright, comment, album;
  int32_t year = 0, track = 0;
  std::optional<std::string> rc_override_text;
  std::optional<std::string> audio_language;
  float mux_preload = 0.5f, mux_max_delay = 0.7f;
  int32_t intra_dc_precision = 8;
  std::optional<std::array<uint16_t, 64>> intra_matrix, inter_matrix;
  int32_t max_qdiff = 3;
  float fixed_qscale = 0.0f;
  int32_t intra_only = 0;
  int32_t video_global_header = 0;
  int32_t do_psnr = 0;
  int32_t keep_aspect = 0;
  float frame_aspect_ratio = 0.0f;
};

// Everything an open Encoder has made, from a successful Open to Close: the output context with its
// streams, the two encoders, the fitter that feeds the video encoder, the sound buffers and FIFO, and the
// picture pool. Open builds one and keeps it only when the header is written; Close, a failed Open and
// the Encoder's end destroy it, and with it everything it holds. A session whose header was never
// written removes the file it began. While it exists the adding operations use it under the Encoder's
// lock.
struct OutputSession {
  explicit OutputSession(std::string path) : file_name(std::move(path)) {}
  ~OutputSession();
  OutputSession(const OutputSession&) = delete;
  OutputSession& operator=(const OutputSession&) = delete;

  const std::string file_name;
  ff::OutputCtxPtr output;  // closes the file it opened
  bool file_opened = false;
  bool header_written = false;
  AVStream* video_stream = nullptr;  // owned by output
  AVStream* audio_stream = nullptr;
  int32_t video_stream_index = -1, audio_stream_index = -1;
  ff::CodecCtxPtr video_ctx, audio_ctx;
  std::unique_ptr<EncoderUtilityImpl> fitter;
  float video_quality = 0.0f;
  std::vector<uint8_t> sound_conversion;  // 262,144 bytes
  std::vector<uint8_t> audio_output;      // 524,288 bytes; bounds one PCM piece
  ff::FifoPtr fifo;
  ff::SwrPtr sample_format_converter;  // s16 interleaved to the audio encoder's sample format
  ff::FramePtr video_frame, audio_frame;
  // Pictures for the video encoder come from here: a fresh block per picture would be given back to the
  // system and faulted in again, page by page, for the next one.
  static constexpr int kPictureAlign = 64;
  ff::BufferPoolPtr video_pool;
  ff::PacketPtr packet;
  int64_t audio_samples_sent = 0;
  // The start of a sample frame that the last AddAudio ended inside, and the frame size it was cut from.
  std::vector<uint8_t> partial_sample_frame;
  size_t partial_frame_bytes = 0;
  int64_t last_video_frame_index = -1;
};

// A picture time further than this past the last filled frame slot is refused rather than repeated
// into every slot up to it (a host passing milliseconds for seconds would fill the disk).
constexpr double kMaxVideoGapSeconds = 3600.0;

// Which chosen object a private option belongs to.
enum class PrivateScope { VideoEncoder, AudioEncoder, Container };

class EncoderImpl final : public Encoder {
 public:
  explicit EncoderImpl(const char* file_name);
  ~EncoderImpl();
  EncoderImpl(const EncoderImpl&) = delete;
  EncoderImpl& operator=(const EncoderImpl&) = delete;

  ResultCode VEXLO_CALL SetVideoCodec(const char* name) override;
  ResultCode VEXLO_CALL SetAudioCodec(const char* name) override;
  ResultCode VEXLO_CALL SetOutputFormat(const char* short_name) override;
  ResultCode VEXLO_CALL SetAudioParams(int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t input_rate,
                                       int32_t input_channels) override;
  ResultCode VEXLO_CALL SetVideoParams(int32_t width, int32_t height, int32_t bit_rate, double frame_rate,
                                       int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                       int32_t crop_left, int32_t crop_right, int32_t crop_top, int32_t crop_bottom,
                                       int32_t pad_left, int32_t pad_right, int32_t pad_top,
                                       int32_t pad_bottom) override;
  ResultCode VEXLO_CALL Reserved5(int32_t a, int32_t b, int32_t c, int32_t d) override;
  ResultCode VEXLO_CALL Reserved6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
  int32_t VEXLO_CALL GetWidth() override;
  int32_t VEXLO_CALL GetHeight() override;
  int32_t VEXLO_CALL GetVideoBitRate() override;
  double VEXLO_CALL GetFrameRate() override;
  ResultCode VEXLO_CALL Open() override;
  void VEXLO_CALL Close() override;
  ResultCode VEXLO_CALL AddVideoBuffer(uint8_t* picture, double time_s) override;
  ResultCode VEXLO_CALL AddAudio(const int16_t* samples, int32_t bytes, int32_t unused1, int32_t unused2) override;
  ResultCode VEXLO_CALL SetOption(const char* name, const char* value) override;
  int64_t VEXLO_CALL GetBytesEncoded() override;
  ResultCode VEXLO_CALL AddVideoFrame(VFrameData* picture, double time_s) override;
  ResultCode VEXLO_CALL SetAudioInput(int32_t input_rate, int32_t input_channels) override;
  ResultCode VEXLO_CALL SetVideoSource(int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                       int32_t unused, int32_t crop_left, int32_t crop_right, int32_t crop_top,
                                       int32_t crop_bottom, int32_t pad_left, int32_t pad_right, int32_t pad_top,
                                       int32_t pad_bottom) override;

  // The generic path for names SetOption does not handle itself: 0 when a holder (or the scaler flags, or
  // the private options of a chosen encoder or container) took the value, -1 otherwise.
  int SetGenericOption(const char* name, const char* value);

  // Views of the configuration and the open session for tests (the vexlo tool uses only the exported
  // functions); Fitter() serves the adding operations too.
  const EncoderConfig& Config() const { return config_; }
  // 0 video, 1 audio, 2 data, 3 subtitle, 4 attachment.
  AVCodecContext* CodecHolder(int kind) const { return codec_holders_[kind].get(); }
  AVFormatContext* FormatHolder() const { return format_holder_.get(); }
  const OptionMap& RememberedOptions() const { return remembered_; }
  const std::map<std::string, std::string>& PrivateOptions(PrivateScope scope) const {
    return private_options_[static_cast<int>(scope)];
  }
  bool IsOpen() const { return session_ != nullptr; }
  const uint8_t* VideoOutputBuffer() const { return video_output_.get(); }
  // The open session's fitter, else the one SetVideoSource or a failed Open left.
  EncoderUtilityImpl* Fitter() const { return session_ ? session_->fitter.get() : fitter_.get(); }
  AVFormatContext* OutputContext() const { return session_ ? session_->output.get() : nullptr; }
  AVCodecContext* VideoContext() const { return session_ ? session_->video_ctx.get() : nullptr; }
  AVCodecContext* AudioContext() const { return session_ ? session_->audio_ctx.get() : nullptr; }

 private:
  // encoder_impl.cpp
  const AVCodec* FindEncoder(const char* name, AVMediaType kind) const;
  ResultCode EnsureConverter(int32_t input_channels, int32_t input_rate);
  ResultCode SetVideoSourceImpl(int32_t source_width, int32_t source_height, PixelTypeCode source_type,
                                const std::array<int32_t, 8>& margins);
  // encoder_options.cpp
  ResultCode SetOptionImpl(const char* name, const char* value);
  bool RememberPrivateOption(const char* name, const char* value);
  // target_presets.cpp
  ResultCode ApplyTargetPreset(const char* value);
  // output_setup.cpp
  ResultCode OpenSession(OutputSession& s);
  ResultCode SetupVideoStream(OutputSession& s);
  ResultCode SetupAudioStream(OutputSession& s);
  ResultCode MakeFitter(OutputSession& s, AVPixelFormat target_layout);
  void ApplyRememberedOptions(void* target, void* holder, int flags) const;
  void WriteOutputFields(OutputSession& s) const;
  // frame_encoding.cpp
  ResultCode AddVideoFrameImpl(VFrameData* picture, double time_s);
  ResultCode AddAudioImpl(const int16_t* samples, int32_t bytes);
  void EncodeSound(const uint8_t* in, int32_t frames, bool convert);
  void EncodeSoundPiece(const uint8_t* sound, int32_t bytes);
  void EncodeSoundFrame(const uint8_t* sound, int32_t samples_per_channel);
  void SendAndWrite(AVCodecContext* ctx, AVStream* stream, const AVFrame* frame);
  void Drain();
  void CloseImpl();

  const std::string file_name_;
  EncoderConfig config_;

  // Option holders: codec contexts without a codec (kind set) and a format context without a muxer. They
  // keep what hosts set by name until Open copies it into the real contexts.
  std::array<ff::CodecCtxPtr, 5> codec_holders_;
  ff::FormatCtxPtr format_holder_;
  OptionMap remembered_;
  // Rate-control names that only Open's own defaults set: those follow the bit rate at every Open,
  // while a value the host set stays.
  std::set<std::string> own_defaults_;
  bool setting_defaults_ = false;
  // Names only a chosen encoder's or container's private options know, with their values; applied when
  // Open builds those contexts.
  std::array<std::map<std::string, std::string>, 3> private_options_;

  // Made by the first successful SetVideoParams and kept for the Encoder's life, sized as hosts expect
  // (4 bytes per pixel, at least 1 MiB). This FFmpeg's encoders hand out packets of their own, so no
  // picture is encoded into it.
  ff::AvPtr<uint8_t> video_output_;
  // The fitter while configuring: made by SetVideoSource, or left by a failed Open. An open session
  // has its own.
  std::unique_ptr<EncoderUtilityImpl> fitter_;
  ff::SwrPtr converter_;
  int32_t converter_output_rate_ = 0, converter_output_channels_ = 0;

  // Exists from Open to Close; the adding operations use it under lock_.
  std::unique_ptr<OutputSession> session_;
  int64_t bytes_encoded_ = 0;  // guarded by lock_ while open
  platform::Mutex lock_;
};

}  // namespace vexlo
