// `vexlo play --headless`: it plays in real time to the end message and sums up what it showed, with the
// picture at its display aspect, letterboxed in the window. The sound goes to SDL's disk driver, so no
// sound card is needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "decoder/decoder_test_util.h"
#include "tools/tool_run.h"

namespace {

namespace vt = vexlo::test;

const std::regex kSummary(
    R"(played .*: (\d+) pictures shown, the last at ([0-9.]+) s and (\d+) ms (early|late), position ([0-9.]+) s, ([0-9.]+) s of wall time)");

TEST(PlayCommand, PlaysTheSampleToItsEndHeadless) {
  const std::string sound = vt::OutputPath("play-command-sound.raw");
  const vt::ToolRun r = vt::RunTool("play_sample", "play --headless", "",
                                    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + vt::Quote(sound));
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, kSummary)) << r.out;
  // The sample: 3 s at 25 pictures a second; a picture late for its time may be dropped.
  EXPECT_LE(std::stoi(m[1]), 75) << r.out;
  EXPECT_GE(std::stoi(m[1]), 70) << r.out;
  EXPECT_NEAR(std::stod(m[2]), 2.96, 0.2) << r.out;
  EXPECT_NEAR(std::stod(m[5]), 3.0, 0.2) << r.out;
  EXPECT_NEAR(std::stod(m[6]), 3.0, 0.6) << r.out;
  // The sound reached the device in real time: about 3 s of 16-bit stereo at 44.1 kHz, after the
  // silence the device plays before and after.
  EXPECT_GT(vt::ReadFile(sound).size(), 2u * 176400u);
}

// A 480x576 picture shown at 4:3 is drawn 4:3 wide: 400x300 in a 400x400 window, with 50 black rows
// above and below, as the window itself (written by --snapshot) shows.
TEST(PlayCommand, ShowsThePictureAtItsDisplayAspectLetterboxed) {
  const std::string clip = vt::Fixture("play_svcd_white.mpg",
                                       "-f lavfi -i color=white:size=480x576:rate=25:duration=0.4 "
                                       "-vf setsar=8/5 -c:v mpeg2video");
  const std::string dar = vt::ProbeFlat(clip)["streams.stream.0.display_aspect_ratio"];
  ASSERT_EQ(dar, "4:3");
  const std::string snapshot = vt::OutputPath("play-window.bmp");
  const vt::ToolRun r = vt::RunTool(
      "play_svcd", "play " + vt::Quote(clip) + " --headless --window 400x400 --snapshot " + vt::Quote(snapshot), "",
      "SDL_AUDIODRIVER=dummy");
  ASSERT_EQ(r.status, 0) << r.err;
  // 576 rows at 4:3 are 768 columns wide.
  EXPECT_NE(r.out.find("pictures of 480x576 shown as 768x576, at 400x300 in a 400x400 window"), std::string::npos)
      << r.out;

  const std::string raw = snapshot + ".gray";
  vt::Run("ffmpeg -nostdin -v error -y -i " + vt::Quote(snapshot) + " -f rawvideo -pix_fmt gray " + vt::Quote(raw));
  const std::vector<uint8_t> gray = vt::ReadFile(raw);
  ASSERT_EQ(gray.size(), 400u * 400u);
  for (int y = 0; y < 400; ++y) {
    long sum = 0;
    for (int x = 0; x < 400; ++x) sum += gray[static_cast<size_t>(y) * 400 + x];
    // The scaler may soften the picture's outermost rows.
    if (y < 49 || y > 350) {
      EXPECT_LT(sum / 400, 8) << "row " << y;
    } else if (y > 51 && y < 348) {
      EXPECT_GT(sum / 400, 200) << "row " << y;
    }
  }
}

}  // namespace
