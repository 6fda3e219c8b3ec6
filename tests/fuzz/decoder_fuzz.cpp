// The Decoder on arbitrary files: each input is written to a file and taken through a host's whole use
// of it in each of the five layouts (opened by a Decode run whose callbacks read all they are given, a
// Seek, Close), then freed.
//
// Input: two control bytes, then the file.
//   byte 0: bits 0-4 the extension of the file's name (kExtensions), bit 5 de-interlacing on, bit 6 a
//           time range over the middle of the file, bit 7 the sound stream left undecoded;
//   byte 1: bits 0-6 where to seek, in 1/100 of the duration from -10 % (so past both ends too), bit 7
//           the video stream left undecoded.
#include <cstring>

#include "fuzz_support.h"

namespace {

using namespace vexlo;

// Keep in step with tests/fuzz/make_corpus.sh: some demuxers are chosen by the name's extension.
const char* const kExtensions[32] = {"",      ".mp4", ".mkv", ".avi",  ".mov",  ".ts",   ".mpg", ".flv",
                                     ".webm", ".ogg", ".wav", ".mp3",  ".flac", ".aac",  ".ac3", ".y4m",
                                     ".gif",  ".nut", ".asf", ".h264", ".m2v",  ".aiff", ".au",  ".mxf",
                                     ".hevc", ".ivf", ".caf", ".wv",   ".amr",  ".dv",   ".rm",  ".swf"};

// What the callbacks were told: the size of the pictures comes from the record the info callback saw.
struct Run {
  PixelTypeCode type = PixelI420;
  int width = 0, height = 0;
} g_run;

void CheckText(const char* text, size_t field) {
  if (memchr(text, '\0', field) == nullptr) abort();  // a host reads these fields as C strings
}

void CheckInfo(const MediaInfo& info) {
  vexlo::fuzz::Touch(reinterpret_cast<const uint8_t*>(&info), sizeof info);
  CheckText(info.formatName, sizeof info.formatName);
  if (info.videoCount < 0 || info.videoCount > MaxStreamsPerKind) abort();
  if (info.audioCount < 0 || info.audioCount > MaxStreamsPerKind) abort();
  for (int i = 0; i < MaxStreamsPerKind; ++i) {
    CheckText(info.video[i].codecName, sizeof info.video[i].codecName);
    CheckText(info.audio[i].codecName, sizeof info.audio[i].codecName);
  }
}

bool OnInfo(MediaInfo* info) {
  CheckInfo(*info);
  return true;
}
bool OnVideo(double, double, VFrameData* picture) {
  vexlo::fuzz::TouchPicture(picture, g_run.type, g_run.width, g_run.height);
  return true;
}
bool OnAudio(double, double, uint8_t* samples, int32_t bytes) {
  if (bytes < 0 || (bytes > 0 && samples == nullptr)) abort();
  vexlo::fuzz::Touch(samples, static_cast<size_t>(bytes));
  return true;
}
bool OnEnd() { return true; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vexlo::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  const uint8_t control = data[0], seek = data[1];
  const std::string path = vexlo::fuzz::Scratch().File(std::string("input") + kExtensions[control & 31]);
  vexlo::fuzz::WriteFile(path, data + 2, size - 2);

  // One Decoder takes the file through all five layouts: each Decode opens it afresh in the layout just
  // given, as a host that changes its mind between runs would have it.
  Decoder* decoder = CreateDecoder(path.c_str());
  if (decoder == nullptr) abort();
  if (control & 0x20) decoder->SetOption("do_deinterlace", "1");
  MediaInfo info;
  std::memset(&info, 0xA5, sizeof info);
  decoder->GetMediaInfo(&info);
  CheckInfo(info);
  g_run.width = info.videoCount > 0 ? info.video[0].width : 0;
  g_run.height = info.videoCount > 0 ? info.video[0].height : 0;
  if (control & 0x40) decoder->SetTimeRange(info.duration * 0.3, info.duration * 0.7);

  for (PixelTypeCode type = PixelYUY2; type <= PixelI420; ++type) {
    DecodeParams params{};
    params.decodeVideo = (seek & 0x80) ? 0 : 1;
    params.decodeAudio = (control & 0x80) ? 0 : 1;
    params.pixelType = type;
    params.infoCallback = OnInfo;
    params.videoCallback = OnVideo;
    params.audioCallback = OnAudio;
    params.endCallback = OnEnd;
    decoder->SetDecodeParams(&params);
    g_run.type = type;
    if (decoder->Decode() == Ok || decoder->Open() == Ok) {
      double position = 0.0;
      decoder->GetPosition(&position);
      decoder->Seek(info.duration * ((seek & 0x7F) - 10) / 100.0);
    }
    decoder->Close();
  }
  FreeDecoder(decoder);
  return 0;
}
