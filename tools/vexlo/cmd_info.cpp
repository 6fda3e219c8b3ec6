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
    std::printf("  video %d    %s, %dx%d, aspect %d:%d, %.3f fps\n", i, v.codecName, v.width, v.height,
                v.aspectNum, v.aspectDen, v.frameRate);
  }
  for (int i = 0; i < info.audioCount; ++i) {
    const MediaAudioEntry& a = info.audio[i];
    std::printf("  audio %d    %s, %d Hz, %d channel%s\n", i, a.codecName, a.sampleRate, a.channels,
                a.channels == 1 ? "" : "s");
  }
  if (!info.hasMedia) std::printf("  no video or audio stream\n");
}

void PrintJson(const MediaInfo& info) {
  std::printf("{\n  \"hasMedia\": %d,\n  \"format\": %s,\n  \"duration\": %.3f,\n  \"bitRate\": %d,\n",
              info.hasMedia, JsonText(info.formatName).c_str(), info.duration, info.bitRate);
  std::printf("  \"seekable\": %d,\n  \"pixelType\": %d,\n  \"video\": [", info.seekable, info.pixelType);
  for (int i = 0; i < info.videoCount; ++i) {
    const MediaVideoEntry& v = info.video[i];
    std::printf("%s\n    {\"codec\": %s, \"width\": %d, \"height\": %d, \"aspect\": \"%d:%d\", \"frameRate\": %.6f}",
                i ? "," : "", JsonText(v.codecName).c_str(), v.width, v.height, v.aspectNum, v.aspectDen,
                v.frameRate);
  }
  std::printf("%s],\n  \"audio\": [", info.videoCount ? "\n  " : "");
  for (int i = 0; i < info.audioCount; ++i) {
    const MediaAudioEntry& a = info.audio[i];
    std::printf("%s\n    {\"codec\": %s, \"sampleRate\": %d, \"channels\": %d}", i ? "," : "",
                JsonText(a.codecName).c_str(), a.sampleRate, a.channels);
  }
  std::printf("%s]\n}\n", info.audioCount ? "\n  " : "");
}

int Info(const Args& args) {
  const Args files = Positionals(args, {});
  const std::string path = files.empty() ? SamplePath() : files[0];
  Decoder* decoder = CreateDecoder(path.c_str());
  if (decoder == nullptr) {
    std::fprintf(stderr, "vexlo info: out of memory\n");
    return 1;
  }
  MediaInfo info;
  const ResultCode rc = decoder->GetMediaInfo(&info);
  FreeDecoder(decoder);
  if (rc != Ok) {
    const char* text = ResultMessage(rc);
    std::fprintf(stderr, "vexlo info: %s: %s (%d)\n", path.c_str(), text ? text : "error", rc);
    return 1;
  }
  if (HasFlag(args, "--json")) {
    PrintJson(info);
  } else {
    PrintReadable(path, info);
  }
  return 0;
}

const Command kCmd("info", "info [FILE] [--json]   what a media file holds (default: the built-in sample)", &Info);

}  // namespace
}  // namespace vexlo::tool
