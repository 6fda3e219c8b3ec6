// vexlo info [FILE] [--json]: the media information record of a file, as a host sees it.
#include <cstdio>
#include <string>

#include "commands.h"

namespace vexlo::tool {
namespace {

std::string JsonText(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void PrintReadable(const std::string& path, const MediaInfo& info) {
  std::printf("%s\n", path.c_str());
  std::printf("  container  %s\n", info.formatName);
  std::printf("  duration   %.3f s%s\n", info.duration, info.seekable ? "" : " (not seekable)");
  std::printf("  bit rate   %d bit/s\n", info.bitRate);
  for (int i = 0; i < info.videoCount; ++i) {
    const MediaVideoEntry& v = info.video[i];
    std::printf("  video %d    %s, %dx%d, aspect %d:%d, %.3f fps\n", i, v.codecName, v.width, v.height, v.aspectNum,
                v.aspectDen, v.frameRate);
  }
  for (int i = 0; i < info.audioCount; ++i) {
    const MediaAudioEntry& a = info.audio[i];
    std::printf("  audio %d    %s, %d Hz, %d channel%s\n", i, a.codecName, a.sampleRate, a.channels,
                a.channels == 1 ? "" : "s");
  }
  // Info lets a file without pictures or sound through, so the report says so outright.
  if (!info.hasMedia) std::printf("  no video or audio stream\n");
}

// hasMedia and seekable come out as numbers, not as true or false, and the path is not part of the
// object.
void PrintJson(const MediaInfo& info) {
  std::printf("{\n  \"hasMedia\": %d,\n  \"format\": %s,\n  \"duration\": %.3f,\n  \"bitRate\": %d,\n", info.hasMedia,
              JsonText(info.formatName).c_str(), info.duration, info.bitRate);
  std::printf("  \"seekable\": %d,\n  \"pixelType\": %d,\n  \"video\": [", info.seekable, info.pixelType);
  for (int i = 0; i < info.videoCount; ++i) {
    const MediaVideoEntry& v = info.video[i];
    // The comma goes before each entry but the first, since JSON allows none after the last.
    std::printf("%s\n    {\"codec\": %s, \"width\": %d, \"height\": %d, \"aspect\": \"%d:%d\", \"frameRate\": %.6f}",
                i ? "," : "", JsonText(v.codecName).c_str(), v.width, v.height, v.aspectNum, v.aspectDen, v.frameRate);
  }
  // An empty list closes at once as []; otherwise the bracket gets a line of its own.
  std::printf("%s],\n  \"audio\": [", info.videoCount ? "\n  " : "");
  for (int i = 0; i < info.audioCount; ++i) {
    const MediaAudioEntry& a = info.audio[i];
    std::printf("%s\n    {\"codec\": %s, \"sampleRate\": %d, \"channels\": %d}", i ? "," : "",
                JsonText(a.codecName).c_str(), a.sampleRate, a.channels);
  }
  std::printf("%s]\n}\n", info.audioCount ? "\n  " : "");
}

void Help(std::FILE* out) {
  std::fprintf(out,
               "usage: vexlo info [FILE] [--json]\n\n"
               "Prints the media information record the Decoder makes of FILE (the sample clip without one):\n"
               "container, duration, bit rate, and each video and sound stream with its codec. --json prints\n"
               "the same as JSON.\n");
}

int Info(const Args& args) {
  const char* const kName = "info";
  if (args.positionals.size() > 1) return UsageError(kName, "unexpected argument " + args.positionals[1]);
  const std::string path = args.positionals.empty() ? SamplePath() : args.positionals[0];
  MediaInfo info;
  // The final false turns need_media off, so a file with no streams is still described. On failure
  // DescribeInput has already printed the reason.
  if (!DescribeInput(kName, path, &info, false)) return kExitFailed;
  if (args.Has("--json")) {
    PrintJson(info);
  } else {
    PrintReadable(path, info);
  }
  return kExitOk;
}

const Command kCmd("info", "what a media file holds", {{"--json", ValueKind::kSwitch}}, &Help, &Info);

}  // namespace
}  // namespace vexlo::tool
