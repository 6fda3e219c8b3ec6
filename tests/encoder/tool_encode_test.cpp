// The vexlo host program's encode command, run as a host would and its files described by ffprobe.
#include <gtest/gtest.h>

#include "encode_support.h"

namespace {

using vexlo::test::OutputPath;
using vexlo::test::ProbeFormat;
using vexlo::test::ProbeStream;
using vexlo::test::Quote;


struct ToolCase {
  const char* file;
  const char* flags;
  const char* vcodec;
  const char* acodec;
  const char* size;
  const char* frames;
};

class ToolEncode : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolEncode, WritesAFileFfprobeDescribes) {
  const ToolCase& c = GetParam();
  const std::string path = OutputPath(c.file);
  int status = -1;
  const std::string log = vexlo::test::Run(Quote(VEXLO_TOOL) + " encode " + Quote(path) + " --seconds 1 " + c.flags + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeStream(path, "v", "codec_name"), c.vcodec);
  EXPECT_EQ(ProbeStream(path, "a", "codec_name"), c.acodec);
  EXPECT_EQ(ProbeStream(path, "v", "width") + "x" + ProbeStream(path, "v", "height"), c.size);
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolEncode,
                         ::testing::Values(ToolCase{"tool.mp4", "", "h264", "aac", "320x240", "25"},
                                           ToolCase{"tool.vob", "", "mpeg2video", "ac3", "720x576", "25"},
                                           ToolCase{"tool-vcd.mpg", "--target ntsc-vcd", "mpeg1video", "mp2",
                                                    "352x240", "30"},
                                           ToolCase{"tool.avi", "--vcodec mpeg4 --acodec mp2 --size 160x120 --fps 10",
                                                    "mpeg4", "mp2", "160x120", "10"}));

TEST(ToolEncodeArgs, BadArgumentsFailCleanly) {
  for (const char* flags : {"", "--size 12", "--option novalue", "--seconds -1", "--vcodec nonesuch"}) {
    int status = 0;
    vexlo::test::Run(Quote(VEXLO_TOOL) + " encode " + (std::string(flags).empty() ? "" : Quote(OutputPath("bad.avi")) + " ") +
            flags + " >/dev/null 2>&1",
        &status);
    EXPECT_NE(status, 0) << flags;
  }
}

}  // namespace
