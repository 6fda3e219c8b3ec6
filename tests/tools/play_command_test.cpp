// `vexlo play --headless` on the built-in sample: it plays in real time to the end message and sums up
// what it showed. The sound goes to SDL's disk driver, so no sound card is needed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fixture.h"

namespace {

namespace vt = vexlo::test;

TEST(PlayCommand, PlaysTheSampleToItsEndHeadless) {
  const std::string sound = vt::OutputPath("play-command-sound.raw");
  int status = -1;
  const std::string out = vt::Run("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + vt::Quote(sound) + " " +
                                      vt::Quote(VEXLO_TOOL) + " play --headless 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) pictures shown, (\d+) dropped, position ([0-9.]+) s, ([0-9.]+) s of wall time)")))
      << out;
  // The sample: 3 s at 25 pictures a second.
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 75) << out;
  EXPECT_LE(std::stoi(m[2]), 5) << out;
  EXPECT_NEAR(std::stod(m[3]), 3.0, 0.2) << out;
  EXPECT_NEAR(std::stod(m[4]), 3.0, 0.6) << out;
  // The sound reached the device in real time: about 3 s of 16-bit stereo at 44.1 kHz, after the
  // silence the device plays before and after.
  EXPECT_GT(vt::ReadFile(sound).size(), 2u * 176400u);
}

}  // namespace
