// vexlo decode [FILE] [--every SECONDS] [--from S] [--to S] [--out DIR]: a decoding run that writes the
// pictures as BMP files and the sound as one WAV file, written as the sound arrives.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace vexlo::tool {
namespace {

// Decodes one input into numbered BMP files and a single WAV file. DecodeCommand checks the
// arguments, describes the input, fills g_run and then hands OnPicture and OnSound to the decoder,
// which must happen before Open. The callbacks share g_run with the command: they count, write and
// show progress through it. When a write fails, a callback leaves its reason in g_run.failure and
// returns false, and DecodeCommand reports that reason once decoding has ended.
const char* const kName = "decode";

// The callbacks are plain functions: the run's state lives here.
struct RunState {
  std::string out_dir;
  double every = 0.0;  // seconds between written pictures; 0 writes all
  // The start time from which the next picture is due; used only when `every` is above 0.
  double next_picture = 0.0;
  int width = 0;
  int height = 0;
  // Counts each picture the decoder delivers, while `written` counts those that became files.
  int pictures = 0;
  int written = 0;
  double last_time = 0.0;
  double duration = 0.0;
  int sample_rate = 0;
  int channels = 0;
  // Borrowed, like `progress`: both point to locals of DecodeCommand and are valid only until it
  // returns.
  WavWriter* wav = nullptr;
  double sound_seconds = 0.0;
  ProgressLine* progress = nullptr;
  std::string failure;  // why the run was refused from a callback
};
RunState g_run;

void Progress() {
  // The share is taken of the input's duration, not of the range asked for with --from and --to.
  // An unknown duration of 0 shows 0%.
  const double shown = g_run.duration > 0 ? 100.0 * g_run.last_time / g_run.duration : 0;
  g_run.progress->Show("  %7.2f s (%3.0f%%)  %5d pictures (%d written)  %7.2f s of sound", g_run.last_time, shown,
                       g_run.pictures, g_run.written, g_run.sound_seconds);
}

bool OnPicture(double start, double, VFrameData* picture) {
  g_run.last_time = start;
  ++g_run.pictures;
  // The small tolerance accepts a start time that rounding left just below the due time.
  if (g_run.every <= 0.0 || start + 1e-9 >= g_run.next_picture) {
    char name[64];
    // Files are numbered by the picture's place among those delivered, so --every leaves gaps:
    // with pictures 0.4 s apart and --every 1, numbers 0, 3 and 5 are written, at 0, 1.2 and 2.0
    // s.
    std::snprintf(name, sizeof name, "/picture-%06d.bmp", g_run.pictures - 1);
    if (!WriteBmp(g_run.out_dir + name, picture->data[0], g_run.width, g_run.height)) {
      // No point decoding on when nothing can be written.
      g_run.failure = "cannot write " + g_run.out_dir + name + ": " + std::strerror(errno);
      return false;
    }
    ++g_run.written;
    // The step is added to the due time, not to this picture's start, so lateness does not add up.
    // In the example above the third picture would otherwise come at 2.4 s.
    if (g_run.every > 0.0) g_run.next_picture += g_run.every;
  }
  if (g_run.pictures % 10 == 0) Progress();
  return true;
}

bool OnSound(double start, double end, uint8_t* samples, int32_t bytes) {
  const std::string path = g_run.out_dir + "/sound.wav";
  // The file is opened when the first sound arrives, so an input without sound leaves no
  // sound.wav.
  if (!g_run.wav->IsOpen() && !g_run.wav->Open(path, g_run.sample_rate, g_run.channels)) {
    g_run.failure = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Cleared so that a failed Write with errno still 0 can be told from a system error and reported
  // as the size limit.
  errno = 0;
  if (!g_run.wav->Write(samples, static_cast<size_t>(bytes))) {
    g_run.failure = "cannot write " + path +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : ": a WAV file holds at most 4 GiB");
    return false;
  }
  g_run.sound_seconds += end - start;
  // Sound moves the shown time forward but not back. In a run without pictures it is the only
  // thing that sets it.
  if (g_run.last_time < start) g_run.last_time = start;
  return true;
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo decode [FILE] [--out DIR] [--every S] [--from S] [--to S]\n\n"
               "Runs the Decoder over FILE (the sample clip without one) and writes each picture as\n"
               "DIR/picture-NNNNNN.bmp and the sound as DIR/sound.wav (16-bit, the stream's rate, one or\n"
               "two channels). DIR is decode-out unless --out says otherwise, and is made if need be.\n"
               "  --every S   write one picture every S seconds instead of all\n"
               "  --from S    start the run at S seconds\n"
               "  --to S      end it at S seconds\n");
}

int DecodeCommand(const Args& args) {
  if (args.positionals.size() > 1) return UsageError(kName, "unexpected argument " + args.positionals[1]);
  const std::string path = args.positionals.empty() ? SamplePath() : args.positionals[0];
  const double every = args.Number("--every", 0);
  // A fallback of -1 marks --from and --to as not given, since 0 is a valid time for both.
  const double from = args.Number("--from", -1);
  const double to = args.Number("--to", -1);
  // Has is needed because 0 is also the fallback, where it means every picture is written; an
  // explicit "--every 0" is refused.
  if (args.Has("--every") && !(every > 0))
    return UsageError(kName, "--every " + args.Text("--every") + ": wants a number of seconds above 0");
  if (args.Has("--from") && from < 0)
    return UsageError(kName, "--from " + args.Text("--from") + ": wants a time from 0 on");
  if (args.Has("--to") && (to < 0 || (from >= 0 && to <= from))) {
    return UsageError(kName, "--to " + args.Text("--to") + ": wants a time after --from and from 0 on");
  }
  const std::string out_dir = args.Text("--out", "decode-out");
  // "--out=" passes the parser as an empty text, so it is caught here.
  if (out_dir.empty()) return UsageError(kName, "--out wants a directory");

  MediaInfo info;
  DecoderPtr decoder = DescribeInput(kName, path, &info);
  if (!decoder) return kExitFailed;
  // The directory is made only after the input has been described, so a wrong FILE leaves no empty
  // directory behind.
  if (!PrepareOutputDir(kName, out_dir)) return kExitFailed;

  WavWriter wav;
  ProgressLine progress;
  // Start from a clean state, so no counts or failure text of an earlier run remain.
  g_run = RunState{};
  g_run.out_dir = out_dir;
  g_run.every = every;
  g_run.duration = info.duration;
  g_run.wav = &wav;
  g_run.progress = &progress;
  if (info.hasVideo) {
    g_run.width = info.video[0].width;
    g_run.height = info.video[0].height;
  }
  if (info.hasAudio) {
    g_run.sample_rate = info.audio[0].sampleRate;
    // The Decoder hands over one or two channels: two for anything with more.
    g_run.channels = info.audio[0].channels > 2 ? 2 : info.audio[0].channels;
  }
  SetBmpDecodeParams(decoder.get(), info, &OnPicture, &OnSound);
  ResultCode rc = decoder->Open();
  if (rc != Ok) return OpenFailure(kName, path, info, rc);
  decoder->SetTimeRange(from, to);
  rc = decoder->Decode();
  // The decoder goes before the WAV file is finished, so that its callbacks are over by then.
  decoder.reset();
  Progress();
  progress.Done();
  // A file that was opened is finished even after a failed run; one that was never opened counts
  // as fine.
  const bool wav_ok = !wav.IsOpen() || wav.Finish();
  // A callback's own reason comes first, because it says more than the result code of the run it
  // stopped. VideoEndReached below is a normal end.
  if (!g_run.failure.empty()) return Failure(kName, g_run.failure);
  if (rc != Ok && rc != VideoEndReached) return Failure(kName, path + ": decoding failed: " + ResultText(rc));
  if (!wav_ok) return Failure(kName, "cannot write " + out_dir + "/sound.wav: " + std::strerror(errno));
  std::printf("%d pictures written, %.2f s of sound, into %s\n", g_run.written, g_run.sound_seconds, out_dir.c_str());
  return kExitOk;
}

const Command kCmd("decode", "pictures as BMP files, sound as a WAV file",
                   {{"--every", ValueKind::kNumber},
                    {"--from", ValueKind::kNumber},
                    {"--to", ValueKind::kNumber},
                    {"--out", ValueKind::kText}},
                   &Help, &DecodeCommand);

}  // namespace
}  // namespace vexlo::tool
