// vexlo encode OUT [flags]: encodes a generated moving test pattern with a tone, so that a host can see the
// Encoder work with nothing else.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands.h"
#include "encode_setup.h"

namespace vexlo::tool {
namespace {

// Generates a test picture and a matching stretch of tone for each step and feeds them to an
// Encoder. Encode reads the settings, describes the source to ConfigureEncoder and opens the
// encoder, and only then asks it for the frame rate that sets the number of steps. Each pass of
// the loop draws a picture with DrawPattern, sends it with its time, and sends the sound up to
// that picture's end. The first error ends the loop, and the encoder is closed before the outcome
// is reported.
constexpr int kSourceWidth = 320;
// Both sides must stay even, since DrawPattern halves them for the chroma planes.
constexpr int kSourceHeight = 240;
constexpr int kRate = 48000;

// Colour bars that slide sideways, with a bright square crossing them.
void DrawPattern(std::vector<uint8_t>& i420, int n) {
  const int w = kSourceWidth, h = kSourceHeight;
  // One row per bar, in the order the loops below store them: Y, U, V.
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  uint8_t* y = i420.data();
  // The planes lie end to end: 76800 bytes of Y, then 19200 of U from 76800 and 19200 of V from
  // 96000, which makes the 115200 bytes Encode allocates.
  uint8_t* u = y + static_cast<ptrdiff_t>(w) * h;
  uint8_t* v = u + static_cast<ptrdiff_t>(w / 2) * (h / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Each bar is 40 columns wide and the pattern moves left by 4 per picture: in picture 1,
      // column 36 gives 40 * 8 / 320 = 1, the second bar. The modulo brings the bars round again
      // after 80 pictures.
      const int bar = ((c + 4 * n) % w) * 8 / w;
      // The centre moves right by 6 columns per picture and starts again at the left edge; the
      // square covers rows 101 to 139.
      const bool square = std::abs(c - (n * 6) % w) < 20 && std::abs(r - h / 2) < 20;
      y[r * w + c] = square ? 250 : kBars[bar][0];
      // One chroma sample serves a block of 2x2 pixels and takes its colour from the top left one.
      if (r % 2 == 0 && c % 2 == 0) {
        u[(r / 2) * (w / 2) + c / 2] = square ? 128 : kBars[bar][1];
        v[(r / 2) * (w / 2) + c / 2] = square ? 128 : kBars[bar][2];
      }
    }
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo encode OUT [--seconds S] [--target T] [--vcodec NAME] [--acodec NAME] [--size WxH]\n"
               "                        [--fps RATE] [--option name=value ...]\n\n"
               "Encodes a generated moving test pattern (320x240, square pixels) with a 440 Hz tone, so that\n"
               "the Encoder can be seen at work with nothing else. --seconds gives its length (3 s).\n");
  PrintEncodeChoices(out);
}

int Encode(const Args& args) {
  const char* const kName = "encode";
  if (args.positionals.size() != 1) {
    return UsageError(kName,
                      args.positionals.empty() ? "give the output file" : "unexpected argument " + args.positionals[1]);
  }
  const std::string out = args.positionals[0];
  EncodeSettings settings;
  if (const int status = ReadEncodeSettings(kName, args, &settings); status != kExitOk) return status;
  const double seconds = args.Number("--seconds", 3);
  if (!(seconds > 0 && seconds <= 3600)) {
    return UsageError(kName, "--seconds " + args.Text("--seconds") + ": wants a number of seconds from 0 to 3600");
  }
  if (!CheckOutputFile(kName, out)) return kExitFailed;
  EncoderPtr enc(CreateEncoder(out.c_str()));
  if (!enc) return Failure(kName, "out of memory");
  // This must describe what the loop below really sends: pictures of DrawPattern's size and two
  // channels at kRate.
  SourceFormat source;
  source.video = source.audio = true;
  source.width = kSourceWidth;
  source.height = kSourceHeight;
  source.sample_rate = kRate;
  source.channels = 2;
  EncoderSetup setup;
  if (const int status = ConfigureEncoder(kName, enc.get(), out, settings, source, &setup); status != kExitOk) {
    return status;
  }
  const ResultCode rc = enc->Open();
  if (rc != Ok) return EncoderOpenFailure(kName, out, setup, rc);
  CheckEncodedSize(kName, enc.get(), setup);
  // Without video the rate only cuts the tone into pieces, at 25 a second 1920 sample frames each.
  const double fps = setup.video ? enc->GetFrameRate() : 25.0;
  const int width = enc->GetWidth(), height = enc->GetHeight();
  // The length is rounded to whole pictures: 3 s at 29.97 fps is 89.91, so 90.
  const int pictures = static_cast<int>(std::lround(seconds * fps));
  std::vector<uint8_t> picture(kSourceWidth * kSourceHeight * 3 / 2);
  std::vector<int16_t> tone;
  // Sample frames covered so far, where one frame is a left and a right sample.
  int64_t sent = 0;
  ResultCode failed = Ok;
  ProgressLine progress;
  for (int i = 0; i < pictures && failed == Ok; ++i) {
    DrawPattern(picture, i);
    if (setup.video) failed = enc->AddVideoBuffer(picture.data(), i / fps);
    // 440 Hz, with the sound that belongs to this picture.
    const int64_t until = std::llround((i + 1) / fps * kRate);
    // `until` rounds the running total, not each piece, so sound and pictures do not drift apart.
    // At 30000/1001 fps the pieces are 1602, 1601 and 1602 frames long.
    tone.resize(static_cast<size_t>(2 * (until - sent)));
    for (int64_t k = sent; k < until; ++k) {
      // The phase comes from the position in the whole tone, so the wave runs on without a jump
      // between pieces.
      const double at = static_cast<double>(k);
      const auto s = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 440.0 * at / kRate)));
      tone[static_cast<size_t>(2 * (k - sent))] = tone[static_cast<size_t>(2 * (k - sent) + 1)] = s;
    }
    // Sound is skipped after a failed picture, which keeps the first error in `failed`. The size
    // is in bytes, two per sample.
    if (failed == Ok && setup.audio) failed = enc->AddAudio(tone.data(), static_cast<int32_t>(tone.size() * 2), 0, 0);
    sent = until;
    progress.Show("encoding %6.2f s of %.2f s, %lld bytes", (i + 1) / fps, seconds,
                  static_cast<long long>(enc->GetBytesEncoded()));
  }
  // Close also runs after a failure, and before the byte count for the final line is read.
  enc->Close();
  progress.Done();
  if (failed != Ok) return Failure(kName, out + ": encoding failed: " + ResultText(failed));
  if (setup.video) {
    std::printf("%s: %d pictures %dx%d at %.3f fps, %lld bytes encoded\n", out.c_str(), pictures, width, height, fps,
                static_cast<long long>(enc->GetBytesEncoded()));
  } else {
    std::printf("%s: %.2f s of sound, %lld bytes encoded\n", out.c_str(), seconds,
                static_cast<long long>(enc->GetBytesEncoded()));
  }
  return kExitOk;
}

const Command kCmd("encode", "a generated test pattern and tone, encoded",
                   EncodeFlags({{"--seconds", ValueKind::kNumber}}), &Help, &Encode);

}  // namespace
}  // namespace vexlo::tool
