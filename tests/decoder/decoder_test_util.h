// Shared pieces of the Decoder tests: the fixtures, a collector behind the plain-function callbacks,
// and digests of delivered pictures in the layout the oracles print.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "vexlo.h"

namespace vexlo::test {

// A Decoder with its parameters set and its record read, freed however the test ends; not yet open.
struct Opened {
  Decoder* decoder = nullptr;
  MediaInfo info{};
  explicit Opened(const std::string& path, DecodeParams params) {
    decoder = CreateDecoder(path.c_str());
    decoder->SetDecodeParams(&params);
    decoder->GetMediaInfo(&info);
  }
  ~Opened() { FreeDecoder(decoder); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// A few seconds at most; tiny sizes keep the suite fast.
inline std::string H264Clip() {
  return Fixture(
      "dec_h264_aac.mp4",
      "-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
      "-c:v libx264 -preset fast -bf 3 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 64k");
}
inline std::string Mpeg2Clip() {
  return Fixture(
      "dec_mpeg2_mp2.mpg",
      "-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -f lavfi -i sine=frequency=300:sample_rate=44100:duration=2 "
      "-c:v mpeg2video -b:v 400k -c:a mp2 -ac 2 -b:a 128k");
}
// 12 s with a key frame every second, for time ranges and seeks; the noise makes every picture unique.
inline std::string LongClip() {
  return Fixture("dec_long_noisy_mpeg4.avi",
                 "-f lavfi -i testsrc2=size=64x48:rate=25:duration=12,noise=alls=40:allf=t -f lavfi -i "
                 "sine=frequency=500:sample_rate=22050:duration=12 "
                 "-c:v mpeg4 -g 25 -q:v 5 -c:a pcm_s16le -ac 2");
}

// ffprobe's view of a file, flattened: "format.format_name", "streams.stream.0.codec_name", ...
inline std::map<std::string, std::string> ProbeFlat(const std::string& path) {
  const std::string text = Run("ffprobe -v error -show_format -show_streams -of flat " + Quote(path));
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

// ffprobe's rational text ("25/1", "30000/1001") as a number; 0 for a zero denominator.
inline double Rate(const std::string& fraction) {
  const auto slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  const double den = std::atof(fraction.c_str() + slash + 1);
  return den == 0 ? 0.0 : std::atof(fraction.substr(0, slash).c_str()) / den;
}

// The picture as a tightly packed block in the plane order FFmpeg prints (Y, U, V; or one packed plane),
// top-down. Code 4 pictures are read with plane 2 as U.
inline std::vector<uint8_t> PackPicture(const VFrameData* p, PixelTypeCode type, int w, int h) {
  std::vector<uint8_t> out;
  auto rows = [&](const uint8_t* base, int stride, int row_bytes, int count, bool bottom_up) {
    for (int y = 0; y < count; ++y) {
      const int src = bottom_up ? count - 1 - y : y;
      out.insert(out.end(), base + static_cast<ptrdiff_t>(src) * stride,
                 base + static_cast<ptrdiff_t>(src) * stride + row_bytes);
    }
  };
  switch (type) {
    case PixelBGR24: rows(p->data[0], p->linesize[0], w * 3, h, true); break;
    case PixelRGB32: rows(p->data[0], p->linesize[0], w * 4, h, true); break;
    case PixelYUY2: rows(p->data[0], p->linesize[0], w * 2, h, false); break;
    default: {
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      rows(p->data[0], p->linesize[0], w, h, false);
      const int u = type == PixelYV12 ? 2 : 1;
      rows(p->data[u], p->linesize[u], cw, ch, false);
      rows(p->data[3 - u], p->linesize[3 - u], cw, ch, false);
    }
  }
  return out;
}

// What a run delivered. The callbacks are plain functions, so the collector is one static object.
struct Delivery {
  double start;
  double end;
  std::string md5;
};
struct Collector {
  PixelTypeCode type = PixelI420;
  int width = 0;
  int height = 0;
  std::vector<Delivery> pictures;
  std::vector<Delivery> blocks;
  std::vector<uint8_t> sound;
  std::vector<uint8_t> last_picture;  // packed, as PackPicture gives it
  int infos = 0;
  int ends = 0;
  bool refuse_info = false;
  bool refuse_end = false;
  int refuse_picture_at = -1;                  // index of the picture whose callback answers false
  int refuse_block_at = -1;                    // the same for the sound blocks
  size_t calls_at_refusal = 0;                 // pictures and blocks delivered up to the refusal
  bool (*on_picture)(size_t index) = nullptr;  // extra action inside the picture callback

  static Collector& Get() {
    static Collector c;
    return c;
  }
  static void Reset(PixelTypeCode type, int width, int height) {
    Get() = Collector{};
    Get().type = type;
    Get().width = width;
    Get().height = height;
  }
  static bool Info(MediaInfo*) {
    ++Get().infos;
    return !Get().refuse_info;
  }
  static bool Picture(double start, double end, VFrameData* p) {
    Collector& c = Get();
    c.last_picture = PackPicture(p, c.type, c.width, c.height);
    c.pictures.push_back({start, end, Md5Hex(c.last_picture.data(), c.last_picture.size())});
    const size_t index = c.pictures.size() - 1;
    if (c.on_picture != nullptr && !c.on_picture(index)) return false;
    return c.Answer(static_cast<int>(index) == c.refuse_picture_at);
  }
  static bool Sound(double start, double end, uint8_t* samples, int32_t bytes) {
    Collector& c = Get();
    c.sound.insert(c.sound.end(), samples, samples + bytes);
    c.blocks.push_back({start, end, std::string()});
    return c.Answer(static_cast<int>(c.blocks.size() - 1) == c.refuse_block_at);
  }
  // A delivery callback's answer: false when this delivery is the one to refuse, noting how many came.
  bool Answer(bool refuse) {
    if (refuse) calls_at_refusal = pictures.size() + blocks.size();
    return !refuse;
  }
  static bool End() {
    ++Get().ends;
    return !Get().refuse_end;
  }
  static DecodeParams Params(PixelTypeCode type, bool video = true, bool audio = true) {
    DecodeParams p{};
    p.decodeVideo = video ? 1 : 0;
    p.decodeAudio = audio ? 1 : 0;
    p.pixelType = type;
    p.infoCallback = &Info;
    p.videoCallback = &Picture;
    p.audioCallback = &Sound;
    p.endCallback = &End;
    return p;
  }
};

// The hex MD5 of the s16le sound ffmpeg decodes from the file's first audio stream.
inline std::string SoundMd5(const std::string& path, const std::string& input_args = "") {
  return Run("ffmpeg -nostdin -hide_banner -loglevel error " + input_args + " -i " + Quote(path) + " -map 0:a:0" +
             " -f s16le - | md5sum | cut -d' ' -f1 | tr -d '\\n'");
}

}  // namespace vexlo::test
