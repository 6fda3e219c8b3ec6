// `vexlo info --json`, run as a user runs it, says what ffprobe says of the same generated files:
// container, codec names, picture sizes, frame rates, sample rates and channel counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "decoder/decoder_test_util.h"

namespace {

namespace vt = vexlo::test;

// Makes small media files from FFmpeg arguments and compares the tool's JSON with ffprobe's flat
// list of keys and values. The JSON is matched with regular expressions instead of being parsed,
// so the order of its keys and the spacing between them are part of what is tested. Streams are
// paired by kind: the first video object belongs to the first video stream ffprobe lists, the
// second to the second, and audio is counted separately in the same way.
struct ToolInfoCase {
  const char* name;
  const char* file;
  const char* args;
};
std::ostream& operator<<(std::ostream& os, const ToolInfoCase& c) { return os << c.name; }

class InfoCommand : public ::testing::TestWithParam<ToolInfoCase> {};

// Every match of `pattern` in `text`, each as its groups.
std::vector<std::smatch> All(const std::string& text, const std::regex& pattern) {
  // A match holds iterators into the text, not copies, so the string must outlive the returned
  // list; a temporary passed here would leave the matches dangling. The default-constructed
  // iterator marks the end, and a text without matches gives an empty list.
  return {std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()};
}

TEST_P(InfoCommand, JsonSaysWhatFfprobeSays) {
  const std::string path = vt::Fixture(GetParam().file, GetParam().args);
  int status = -1;
  const std::string json = vt::Run(std::string(VEXLO_TOOL) + " info --json " + vt::Quote(path), &status);
  ASSERT_EQ(status, 0) << json;
  auto probe = vt::ProbeFlat(path);

  std::smatch format;
  ASSERT_TRUE(std::regex_search(json, format, std::regex("\"format\": \"([^\"]*)\""))) << json;
  EXPECT_EQ(format[1].str(), probe["format.format_name"]);
  std::smatch duration;
  ASSERT_TRUE(std::regex_search(json, duration, std::regex("\"duration\": ([0-9.]+)"))) << json;
  // The tolerance leaves room for a duration cut or rounded to whole milliseconds, which is off by
  // at most 0.001 s.
  EXPECT_NEAR(std::atof(duration[1].str().c_str()), std::atof(probe["format.duration"].c_str()), 0.0011);

  // The aspect has to be present but is not captured, so its value is not compared; groups 1 to 4
  // are codec, width, height and frame rate. The closing brace directly after the rate means that
  // a key added to the object stops it from matching, and the stream then fails the checks below.
  const auto videos = All(json, std::regex("\\{\"codec\": \"([^\"]*)\", \"width\": (\\d+), \"height\": (\\d+), "
                                           "\"aspect\": \"[^\"]*\", \"frameRate\": ([0-9.]+)\\}"));
  const auto audios = All(json,
                          std::regex("\\{\"codec\": \"([^\"]*)\", \"sampleRate\": (\\d+), \"channels\": (\\d+)\\}"));
  size_t v = 0, a = 0;
  // The first index without a codec_type ends the loop. Streams that are neither video nor audio
  // are passed over without using up a match.
  for (int i = 0; probe.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    if (probe[s + "codec_type"] == "video") {
      // This must stop the test, because the next line indexes the list.
      ASSERT_LT(v, videos.size()) << json;
      const auto& m = videos[v++];
      EXPECT_EQ(m[1].str(), probe[s + "codec_name"]) << "stream " << i;
      EXPECT_EQ(m[2].str(), probe[s + "width"]) << "stream " << i;
      EXPECT_EQ(m[3].str(), probe[s + "height"]) << "stream " << i;
      // ffprobe writes the rate as a fraction such as 25/1, so it is compared as a number, unlike
      // the fields above.
      EXPECT_NEAR(std::atof(m[4].str().c_str()), vt::Rate(probe[s + "r_frame_rate"]), 1e-6) << "stream " << i;
    } else if (probe[s + "codec_type"] == "audio") {
      ASSERT_LT(a, audios.size()) << json;
      const auto& m = audios[a++];
      EXPECT_EQ(m[1].str(), probe[s + "codec_name"]) << "stream " << i;
      EXPECT_EQ(m[2].str(), probe[s + "sample_rate"]) << "stream " << i;
      EXPECT_EQ(m[3].str(), probe[s + "channels"]) << "stream " << i;
    }
  }
  // Each stream used up one match, so anything left over is a stream the tool reports and ffprobe
  // does not.
  EXPECT_EQ(videos.size(), v);
  EXPECT_EQ(audios.size(), a);
}

// The same files as the media information tests (the fixture cache makes each once).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, InfoCommand,
    ::testing::Values(
        ToolInfoCase{"h264_aac_mp4", "info_h264_aac.mp4",
                     "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 -c:a "
                     "aac -ac 2"},
        ToolInfoCase{
            "mpeg2_mp2_ps", "info_mpeg2_mp2.mpg",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg2video -c:a mp2"},
        ToolInfoCase{
            "mjpeg_pcm_avi", "info_mjpeg_pcm.avi",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mjpeg -c:a pcm_s16le"},
        ToolInfoCase{
            "two_and_two_mkv", "info_2v2a.mkv",
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i testsrc=size=80x32:rate=10:duration=1 "
            "-f lavfi -i sine=duration=1 -f lavfi -i sine=sample_rate=22050:duration=1 -map 0 -map 1 -map 2 -map 3 "
            "-c:v mpeg4 -c:a mp2"},
        ToolInfoCase{"mp3_only", "info_sound.mp3", "-f lavfi -i sine=duration=1 -c:a libmp3lame"}),
    ::testing::PrintToStringParamName());

}  // namespace
