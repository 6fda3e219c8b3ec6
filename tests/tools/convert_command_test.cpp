// `vexlo convert`, the host program's picture demo: run into a fresh directory, it leaves one BMP file
// per layout pair, each a picture of the asked size, upright as an independent reader sees it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

using vexlo::test::OutputPath;
using vexlo::test::Quote;
using vexlo::test::ReadFile;
namespace vt = vexlo::test;

const char* const kCodes[] = {"yuy2", "bgr24", "rgb32", "yv12", "i420"};

struct SizeCase {
  int width, height;
};
std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.width << "x" << c.height; }
class ConvertCommand : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConvertCommand, WritesTwentyFiveBmpFiles) {
  const SizeCase c = GetParam();
  const std::string dir = OutputPath("convert-" + std::to_string(c.width) + "x" + std::to_string(c.height));
  vt::Run("rm -rf " + Quote(dir));
  int status = -1;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const std::string out = vt::Run(Quote(VEXLO_TOOL) + " convert --out " + Quote(dir) + " --size " + size + " 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("25 of 25 conversions succeeded"), std::string::npos) << out;

  // A 24-bit BMP: 54 bytes of headers, then rows padded to four bytes.
  const size_t file_size = 54 + size_t((3 * c.width + 3) & ~3) * c.height;
  int files = 0;
  for (const char* from : kCodes)
    for (const char* to : kCodes) {
      const std::string path = dir + "/" + from + "_to_" + to + ".bmp";
      const std::vector<uint8_t> bytes = ReadFile(path);
      ASSERT_EQ(bytes.size(), file_size) << path;
      EXPECT_EQ(bytes[0], 'B');
      EXPECT_EQ(bytes[1], 'M');
      ++files;
    }
  EXPECT_EQ(files, 25);
  EXPECT_EQ(vt::Run("ls " + Quote(dir) + " | grep -c '\\.bmp$'"), "25\n");

  // ffmpeg reads one of them as a picture of that size, white at the top left (the first bar of the top
  // rows) and black at the bottom left: the file is neither upside down nor mirrored.
  const std::string probe = vt::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                    Quote(dir + "/yv12_to_rgb32.bmp"));
  EXPECT_EQ(probe, std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
  const std::string raw = dir + "/pixels.rgb";
  vt::Run("ffmpeg -nostdin -v error -y -i " + Quote(dir + "/bgr24_to_yv12.bmp") + " -f rawvideo -pix_fmt rgb24 " +
          Quote(raw));
  const std::vector<uint8_t> rgb = ReadFile(raw);
  ASSERT_EQ(rgb.size(), size_t(3) * c.width * c.height);
  EXPECT_GT(rgb[0], 240);
  EXPECT_GT(rgb[1], 240);
  EXPECT_GT(rgb[2], 240);
  const size_t last_row = size_t(3) * c.width * (c.height - 1);
  EXPECT_LT(rgb[last_row], 16);
  EXPECT_LT(rgb[last_row + 1], 16);
  EXPECT_LT(rgb[last_row + 2], 16);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertCommand, ::testing::Values(SizeCase{320, 240}, SizeCase{65, 33}),
                         ::testing::PrintToStringParamName());

TEST(ConvertCommandArguments, RefusesABadSize) {
  int status = 0;
  vt::Run(Quote(VEXLO_TOOL) + " convert --out " + Quote(OutputPath("convert-bad")) + " --size 0x5 2>&1", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
