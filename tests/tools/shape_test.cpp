// The encoded pictures keep the shape their source is shown at: ffprobe's display aspect of what `vexlo
// encode` and `vexlo transcode` write is the source's, and where the target shows only 4:3 or 16:9 the
// picture sits between black bars at the rows or columns the arithmetic gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "decoder/decoder_test_util.h"
#include "tools/tool_run.h"

namespace {

namespace vt = vexlo::test;

// Sources: white, so that the bars show as rows or columns that are black.
std::string Source(const std::string& which) {
  if (which == "wide") {
    return vt::Fixture("shape_wide.avi", "-f lavfi -i color=white:size=640x360:rate=25:duration=0.4 -c:v mpeg4");
  }
  if (which == "scope") {  // 2.35:1
    return vt::Fixture("shape_scope.avi", "-f lavfi -i color=white:size=470x200:rate=25:duration=0.4 -c:v mpeg4");
  }
  if (which == "square") {
    return vt::Fixture("shape_square.avi", "-f lavfi -i color=white:size=320x320:rate=25:duration=0.4 -c:v mpeg4");
  }
  if (which == "svcd") {  // 480x576 shown at 4:3
    return vt::Fixture("shape_svcd.mpg",
                       "-f lavfi -i color=white:size=480x576:rate=25:duration=0.4 -vf setsar=8/5 "
                       "-c:v mpeg2video");
  }
  // 480x360 stored, 16:9 shown by the Matroska container's display size alone, as mkvmerge writes it.
  const std::string path = vt::OutputPath("shape_mkvmerge.mkv");
  const std::string plain = vt::Fixture("shape_plain.avi",
                                        "-f lavfi -i color=white:size=480x360:rate=25:duration=0.4 -c:v mpeg4");
  vt::Run("mkvmerge -q -o " + vt::Quote(path) + " --aspect-ratio 0:16/9 " + vt::Quote(plain));
  return path;
}

struct ShapeCase {
  const char* name;
  const char* source;  // a Source() name, or "" for `vexlo encode`'s own 320x240 pattern
  const char* out;
  const char* flags;
  int width, height;
  double display_aspect;
  // The picture's rows and columns between the bars: [first, end); 0, 0 for the whole frame.
  int first_row, end_row, first_column, end_column;
};
std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }

double Ratio(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return 0;
  return std::atof(text.substr(0, colon).c_str()) / std::atof(text.substr(colon + 1).c_str());
}

// The first picture's rows (or columns) that are bright, as [first, end).
std::pair<int, int> BrightSpan(const std::vector<uint8_t>& gray, int w, int h, bool rows) {
  int first = -1, end = -1;
  const int n = rows ? h : w;
  for (int i = 0; i < n; ++i) {
    long sum = 0;
    const int m = rows ? w : h;
    for (int j = 0; j < m; ++j)
      sum += rows ? gray[static_cast<size_t>(i) * w + j] : gray[static_cast<size_t>(j) * w + i];
    if (sum / m > 128) {
      if (first < 0) first = i;
      end = i + 1;
    }
  }
  return {first, end};
}

class Shape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shape, DisplayAspectIsTheSources) {
  const ShapeCase& c = GetParam();
  const std::string out = vt::OutputPath(std::string("shape_") + c.name + "." + c.out);
  const std::string command = *c.source ? "transcode " + vt::Quote(Source(c.source)) + " " + vt::Quote(out)
                                        : "encode " + vt::Quote(out) + " --seconds 0.4";
  const vt::ToolRun r = vt::RunTool(std::string("shape_") + c.name, command + " " + c.flags);
  VEXLO_SKIP_IF_TOOL_LACKS_ENCODER(r.err, "libx264");
  ASSERT_EQ(r.status, 0) << r.err;
  auto probe = vt::ProbeFlat(out);
  std::string v;  // the video stream's keys ("streams.stream.N."); a DVD's first stream is navigation data
  for (int i = 0; v.empty() && probe.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i)
    if (probe["streams.stream." + std::to_string(i) + ".codec_type"] == "video")
      v = "streams.stream." + std::to_string(i) + ".";
  ASSERT_FALSE(v.empty()) << "no video stream in " << out;
  EXPECT_EQ(std::atoi(probe[v + "width"].c_str()), c.width);
  EXPECT_EQ(std::atoi(probe[v + "height"].c_str()), c.height);
  // MPEG-1 gives the pixel's shape as one of 14 table values: 4:3 on a video CD frame comes out 0.1%
  // (PAL, 0.9157) or 0.46% (NTSC, 1.0950) off.
  EXPECT_NEAR(Ratio(probe[v + "display_aspect_ratio"]), c.display_aspect, c.display_aspect * 0.005)
      << probe[v + "display_aspect_ratio"] << " (sample aspect " << probe[v + "sample_aspect_ratio"] << ")";
  if (*c.source == '\0') return;  // the pattern has no even colour to find bars in

  const std::string raw = out + ".gray";
  vt::Run("ffmpeg -nostdin -v error -y -i " + vt::Quote(out) + " -frames:v 1 -f rawvideo -pix_fmt gray " +
          vt::Quote(raw));
  const std::vector<uint8_t> gray = vt::ReadFile(raw);
  ASSERT_EQ(gray.size(), static_cast<size_t>(c.width) * c.height);
  // The scaler's filter may soften the picture's outermost row or column.
  const auto rows = BrightSpan(gray, c.width, c.height, true);
  const auto columns = BrightSpan(gray, c.width, c.height, false);
  const int first_row = c.end_row ? c.first_row : 0, end_row = c.end_row ? c.end_row : c.height;
  const int first_column = c.end_column ? c.first_column : 0, end_column = c.end_column ? c.end_column : c.width;
  EXPECT_NEAR(rows.first, first_row, 1);
  EXPECT_NEAR(rows.second, end_row, 1);
  EXPECT_NEAR(columns.first, first_column, 1);
  EXPECT_NEAR(columns.second, end_column, 1);
}

constexpr double k43 = 4.0 / 3, k169 = 16.0 / 9;

INSTANTIATE_TEST_SUITE_P(
    Table, Shape,
    ::testing::Values(
        // The pattern is 320x240 with square pixels, 4:3.
        ShapeCase{"pattern_pal_svcd", "", "mpg", "--target pal-svcd", 480, 576, k43, 0, 0, 0, 0},
        ShapeCase{"pattern_ntsc_vcd", "", "mpg", "--target ntsc-vcd", 352, 240, k43, 0, 0, 0, 0},
        ShapeCase{"pattern_film_dvd", "", "mpg", "--target film-dvd", 720, 480, k43, 0, 0, 0, 0},
        ShapeCase{"pattern_wider_mp4", "", "mp4", "--size 640x360", 640, 360, k43, 0, 0, 0, 0},
        // 16:9 square pixels into PAL DVD: 16:9, no bars.
        ShapeCase{"wide_pal_dvd", "wide", "vob", "", 720, 576, k169, 0, 0, 0, 0},
        ShapeCase{"wide_ntsc_dv", "wide", "dv", "--target ntsc-dv", 720, 480, k169, 0, 0, 0, 0},
        // 2.35:1 into 16:9: 576 x (16/9) / 2.35 = 436 rows of picture, 70 above and 70 below.
        ShapeCase{"scope_pal_dvd", "scope", "vob", "", 720, 576, k169, 70, 506, 0, 0},
        // 2.35:1 into the video CD's 4:3: 288 x (4/3) / 2.35 = 163.4, so 164 rows, 62 above.
        ShapeCase{"scope_pal_vcd", "scope", "mpg", "--target pal-vcd", 352, 288, k43, 62, 226, 0, 0},
        // 1:1 into 4:3: 720 x 1 / (4/3) = 540 columns, 90 at each side.
        ShapeCase{"square_pal_dvd", "square", "vob", "", 720, 576, k43, 0, 0, 90, 630},
        // 480x576 shown at 4:3 keeps its pixel shape at its own size, and square pixels at 4:3's.
        ShapeCase{"svcd_same_size_mp4", "svcd", "mp4", "", 480, 576, k43, 0, 0, 0, 0},
        ShapeCase{"svcd_to_square_avi", "svcd", "avi", "--size 320x240", 320, 240, k43, 0, 0, 0, 0},
        // The container's display size (mkvmerge) counts as the source's shape.
        ShapeCase{"mkvmerge_aspect_pal_dvd", "mkvmerge", "vob", "", 720, 576, k169, 0, 0, 0, 0},
        // Told otherwise: the frame's shape is the one asked for, with no bars.
        ShapeCase{"wide_told_four_three", "wide", "vob", "--option frame_aspect_ratio=4:3", 720, 576, k43, 0, 0, 0, 0}),
    ::testing::PrintToStringParamName());

}  // namespace
