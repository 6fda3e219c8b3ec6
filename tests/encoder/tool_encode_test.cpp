// The vexlo host program's encode command, run as a host would and its files described by ffprobe.
#include <gtest/gtest.h>

#include "encode_support.h"

namespace {

using vexlo::test::OutputPath;
using vexlo::test::ProbeFormat;
using vexlo::test::ProbeStream;
using vexlo::test::Quote;

// One run of the command and what ffprobe must say of its file. The expectations are text, frame
// count included, because they are compared with ffprobe's printed answers as they come.
struct ToolCase {
  const char* file;
  const char* flags;
  const char* vcodec;
  const char* acodec;
  const char* size;
  const char* frames;
};
// GoogleTest finds this by argument-dependent lookup and shows the file name for a failing row
// instead of the struct's raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.file; }

class ToolEncode : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolEncode, WritesAFileFfprobeDescribes) {
  const ToolCase& c = GetParam();
  // Only the H.264 row needs an external encoder; the other rows use codecs that FFmpeg implements
  // itself.
  if (std::string(c.vcodec) == "h264") VEXLO_SKIP_WITHOUT_ENCODER("libx264");
  const std::string path = OutputPath(c.file);
  // Starts as a failure, so a status that was never filled in cannot pass for success.
  int status = -1;
  const std::string log =
      vexlo::test::Run(Quote(VEXLO_TOOL) + " encode " + Quote(path) + " --seconds 1 " + c.flags + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeStream(path, "v", "codec_name"), c.vcodec);
  EXPECT_EQ(ProbeStream(path, "a", "codec_name"), c.acodec);
  EXPECT_EQ(ProbeStream(path, "v", "width") + "x" + ProbeStream(path, "v", "height"), c.size);
  // ffprobe reports nb_read_frames only when it is told to count frames, hence the extra argument.
  // With one second encoded, the count equals the frame rate: --fps 10 must give 10.
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), c.frames);
}

// The first two rows pass no flags, so codecs and size must follow from the file name alone; the
// third takes them from a target, and the last sets each one explicitly.
INSTANTIATE_TEST_SUITE_P(Table, ToolEncode,
                         ::testing::Values(ToolCase{"tool.mp4", "", "h264", "aac", "320x240", "25"},
                                           ToolCase{"tool.vob", "", "mpeg2video", "ac3", "720x576", "25"},
                                           ToolCase{"tool-vcd.mpg", "--target ntsc-vcd", "mpeg1video", "mp2", "352x240",
                                                    "30"},
                                           ToolCase{"tool.avi", "--vcodec mpeg4 --acodec mp2 --size 160x120 --fps 10",
                                                    "mpeg4", "mp2", "160x120", "10"}),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so tool-vcd.mpg becomes tool_vcd_mpg. A new row's file name
                           // has to stay distinct after that replacement.
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ToolEncodeArgs, BadArgumentsFailCleanly) {
  for (const char* flags : {"", "--size 12", "--option novalue", "--seconds -1", "--vcodec nonesuch"}) {
    int status = 0;
    // The empty entry stands for a command with no output path at all; the others get a valid
    // path, leaving the flags as the only thing to refuse.
    vexlo::test::Run(Quote(VEXLO_TOOL) + " encode " +
                         (std::string(flags).empty() ? "" : Quote(OutputPath("bad.avi")) + " ") + flags +
                         " >/dev/null 2>&1",
                     &status);
    EXPECT_NE(status, 0) << flags;
  }
}

}  // namespace

namespace {

TEST(ToolTranscode, SampleBecomesADvdProgramStream) {
  const std::string path = OutputPath("transcode.vob");
  int status = -1;
  const std::string log = vexlo::test::Run(
      Quote(VEXLO_TOOL) + " transcode " + Quote(VEXLO_SAMPLE) + " " + Quote(path) + " --target pal-dvd 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeFormat(path, "format_name"), "mpeg");
  EXPECT_EQ(ProbeStream(path, "v", "codec_name"), "mpeg2video");
  EXPECT_EQ(ProbeStream(path, "v", "width") + "x" + ProbeStream(path, "v", "height"), "720x576");
  EXPECT_EQ(ProbeStream(path, "v", "r_frame_rate"), "25/1");
  // Equal counts, together with the durations compared below, need a sample that already runs at
  // about 25 pictures a second.
  EXPECT_EQ(ProbeStream(path, "v", "nb_read_frames", true), ProbeStream(VEXLO_SAMPLE, "v", "nb_read_frames", true));
  EXPECT_EQ(ProbeStream(path, "a", "codec_name"), "ac3");
  EXPECT_EQ(ProbeStream(path, "a", "sample_rate"), "48000");
  // The tolerance leaves room for streams ending on whole frames: a picture lasts 40 ms here and
  // an AC-3 frame of 1536 samples 32 ms.
  EXPECT_NEAR(std::atof(ProbeFormat(path, "duration").c_str()),
              std::atof(ProbeFormat(VEXLO_SAMPLE, "duration").c_str()), 0.1);
}

TEST(ToolTranscode, GeneratedClipKeepsItsPicturesAndTone) {
  const std::string in =
      vexlo::test::Fixture("transcode-in.mkv",
                           "-f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -f lavfi -i "
                           "sine=frequency=1000:sample_rate=22050:duration=2 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
  const std::string out = OutputPath("transcode.avi");
  int status = -1;
  const std::string log = vexlo::test::Run(
      Quote(VEXLO_TOOL) + " transcode " + Quote(in) + " " + Quote(out) + " --vcodec mpeg4 --acodec mp2 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeStream(out, "v", "width") + "x" + ProbeStream(out, "v", "height"), "160x120");
  EXPECT_EQ(ProbeStream(out, "v", "r_frame_rate"), "10/1");
  // Two seconds at 10 pictures a second.
  EXPECT_EQ(ProbeStream(out, "v", "nb_read_frames", true), "20");
  const auto back = vexlo::test::DecodeSound(out, 48000, 2);
  // The samples are interleaved, so dividing by 2 channels and then by 48000 gives seconds; 192000
  // values make exactly 2.0.
  EXPECT_NEAR(static_cast<double>(back.size()) / 2 / 48000, 2.0, 0.1);
  EXPECT_GT(vexlo::test::ToneFraction(back, 2, 48000, 1000, 4800), 0.9);
}

TEST(ToolTranscode, MissingInputFailsCleanly) {
  int status = 0;
  vexlo::test::Run(Quote(VEXLO_TOOL) + " transcode /nonexistent/in.mp4 " + Quote(OutputPath("never.avi")) +
                       " >/dev/null 2>&1",
                   &status);
  EXPECT_NE(status, 0);
}

}  // namespace
