// vexlo transcode IN OUT: decodes IN through the Decoder (I420 pictures, 16-bit sound) and encodes what
// it hands over through the Encoder, fitted to the target's frame.
#include <cstdio>
#include <string>

#include "commands.h"
#include "encode_setup.h"

namespace vexlo::tool {
namespace {

// Feeds the pictures and sound of one file from a Decoder straight into an Encoder. Transcode
// describes the input, configures the encoder from that description and the flags, and opens both
// ends. It then calls Decode, during which OnPicture and OnSound pass each piece on and keep the
// totals in g_state. A callback that fails prints its own message, sets failed and returns false;
// Transcode reads that flag once Decode is back. g_state has to be filled before Decode, because
// the callbacks use its pointers unchecked.
const char* const kName = "transcode";

// The Decoder's callbacks are plain functions: the run's state lives here.
struct TranscodeState {
  Encoder* encoder = nullptr;
  ProgressLine* progress = nullptr;
  double duration = 0;
  double last_time = 0;
  int pictures = 0;
  double sound_seconds = 0;
  bool failed = false;
};
TranscodeState g_state;

void Progress() {
  // With 30 s reached of 120 s this gives 25%. An unknown duration of 0 shows 0% and avoids the
  // division.
  const double shown = g_state.duration > 0 ? 100.0 * g_state.last_time / g_state.duration : 0;
  g_state.progress->Show("  %7.2f s (%3.0f%%)  %5d pictures  %7.2f s of sound  %lld bytes", g_state.last_time, shown,
                         g_state.pictures, g_state.sound_seconds,
                         static_cast<long long>(g_state.encoder->GetBytesEncoded()));
}

bool OnPicture(double start, double, VFrameData* picture) {
  const ResultCode rc = g_state.encoder->AddVideoFrame(picture, start);
  if (rc != Ok) {
    // The progress line is ended first so that the message starts on a line of its own.
    g_state.progress->Done();
    std::fprintf(stderr, "vexlo transcode: picture at %.3f s: %s\n", start, ResultText(rc).c_str());
    g_state.failed = true;
    return false;
  }
  g_state.last_time = start;
  // Redraws at pictures 10, 20, 30 and so on. OnSound never redraws, so an input with sound alone
  // shows its progress just once, at the end.
  if (++g_state.pictures % 10 == 0) Progress();
  return true;
}

bool OnSound(double start, double end, uint8_t* samples, int32_t bytes) {
  const ResultCode rc = g_state.encoder->AddAudio(reinterpret_cast<const int16_t*>(samples), bytes, 0, 0);
  if (rc != Ok) {
    g_state.progress->Done();
    std::fprintf(stderr, "vexlo transcode: sound at %.3f s: %s\n", start, ResultText(rc).c_str());
    g_state.failed = true;
    return false;
  }
  g_state.sound_seconds += end - start;
  // Sound moves the time forward but never back, so a block that starts before the latest picture
  // leaves the display where it is.
  if (g_state.last_time < start) g_state.last_time = start;
  return true;
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo transcode IN OUT [--target T] [--vcodec NAME] [--acodec NAME] [--size WxH]\n"
               "                              [--fps RATE] [--option name=value ...]\n\n"
               "Decodes IN through the Decoder and encodes its pictures and sound again through the Encoder.\n"
               "The frame is the target's, --size's, or IN's own; the rate the target's, --fps's, or IN's.\n");
  PrintEncodeChoices(out);
}

int Transcode(const Args& args) {
  if (args.positionals.size() != 2) {
    return UsageError(kName, args.positionals.size() < 2 ? "give an input and an output file"
                                                         : "unexpected argument " + args.positionals[2]);
  }
  const std::string& in = args.positionals[0];
  const std::string& out = args.positionals[1];
  EncodeSettings settings;
  if (const int status = ReadEncodeSettings(kName, args, &settings); status != kExitOk) return status;

  MediaInfo info{};
  // kInput makes the error say "the input", which tells the two paths of this command apart.
  DecoderPtr decoder = DescribeInput(kName, in, &info, true, InputRole::kInput);
  if (!decoder) return kExitFailed;
  SourceFormat source;
  source.video = info.hasVideo && info.videoCount > 0;
  source.audio = info.hasAudio && info.audioCount > 0;
  if (source.video) {
    const MediaVideoEntry& v = info.video[0];
    source.width = v.width;
    source.height = v.height;
    // When either half of the aspect is missing, display_aspect keeps its default instead of
    // becoming zero or a division by zero.
    if (v.aspectNum > 0 && v.aspectDen > 0) source.display_aspect = static_cast<double>(v.aspectNum) / v.aspectDen;
    source.frame_rate = v.frameRate;
  }
  if (source.audio) {
    source.sample_rate = info.audio[0].sampleRate;
    // The Decoder hands over one or two channels: two for anything with more.
    source.channels = info.audio[0].channels > 2 ? 2 : info.audio[0].channels;
  }
  // Checked before the encoder is created and anything is decoded, so an unusable output path
  // fails early.
  if (!CheckOutputFile(kName, out)) return kExitFailed;
  EncoderPtr encoder(CreateEncoder(out.c_str()));
  if (!encoder) return Failure(kName, "out of memory");
  EncoderSetup setup;
  if (const int status = ConfigureEncoder(kName, encoder.get(), out, settings, source, &setup); status != kExitOk) {
    return status;
  }

  DecodeParams params{};
  // The decoder is asked only for the streams that ConfigureEncoder settled on in setup, not for
  // everything the input holds.
  params.decodeVideo = setup.video;
  params.decodeAudio = setup.audio;
  params.pixelType = PixelI420;
  params.videoCallback = &OnPicture;
  params.audioCallback = &OnSound;
  decoder->SetDecodeParams(&params);
  ResultCode rc = decoder->Open();
  if (rc != Ok) return OpenFailure(kName, in, info, rc);
  if ((rc = encoder->Open()) != Ok) return EncoderOpenFailure(kName, out, setup, rc);
  CheckEncodedSize(kName, encoder.get(), setup);

  ProgressLine progress;
  // Clears the counts and the failed flag. The two pointers refer to objects of this function and
  // are good only until it returns.
  g_state = TranscodeState{};
  g_state.encoder = encoder.get();
  g_state.progress = &progress;
  g_state.duration = info.duration;
  rc = decoder->Decode();
  // Closing comes before the last progress line and the summary, so the byte counts they print are
  // read from the finished encoder.
  encoder->Close();
  // After a failure the line was already ended and the error printed; drawing it again would put
  // progress below the message.
  if (!g_state.failed) Progress();
  progress.Done();
  // Tested before rc because the callback has already explained the failure; the other order could
  // report it twice.
  if (g_state.failed) return kExitFailed;
  // VideoEndReached is accepted beside Ok as a normal end of decoding.
  if (rc != Ok && rc != VideoEndReached) return Failure(kName, "decoding " + in + ": " + ResultText(rc));
  std::printf("%s: %d pictures, %.2f s of sound, %lld bytes encoded\n", out.c_str(), g_state.pictures,
              g_state.sound_seconds, static_cast<long long>(encoder->GetBytesEncoded()));
  return kExitOk;
}

const Command kCmd("transcode", "decode a file and encode it again", EncodeFlags({}), &Help, &Transcode);

}  // namespace
}  // namespace vexlo::tool
