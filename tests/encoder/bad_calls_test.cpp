// Careless and hostile calls with their results: values FFmpeg would divide by or be overwhelmed by,
// times that would fill the disk, records that claim more than they hold. Each is refused (or bounded)
// at once and the object goes on working; run under ASan and UBSan with the rest of the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/codec_threads.h"
#include "decoder/decoder.h"
#include "encode_support.h"
#include "encoder/encoder.h"

namespace vexlo {
namespace {

// Each row of one table holds a closure that builds its own encoder, decoder or fitter, makes a
// call and returns that call's result code, which a single parameterised test compares with the
// row's expected code. The three helper functions below also go on encoding after the call, so a
// refusal that broke the encoder would fail the case even with the right code. Checks made along
// the way use EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns
// a value. The pictures are small to keep the encodes short.
constexpr int kW = 32, kH = 16;

// 64 entries of 16 with entry `at` replaced.
std::string Matrix(int at, const std::string& entry) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += (i ? "," : "") + (i == at ? entry : std::string("16"));
  return text;
}

// A file of the running case's own, so that the cases can run at once.
std::string CasePath() {
  // For a parameterised case the name holds a slash, as in "GiveTheirResult/picture_time_1e300",
  // which would be read as a directory, so it becomes "GiveTheirResult-picture-time-1e300". There
  // is a current test only while one runs, so an Mpeg1 must not be built during static
  // initialisation.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return test::OutputPath("bad-calls-" + name + ".mpg");
}

// An MPEG-1 Encoder of small pictures, configured and not yet open.
struct Mpeg1 {
  // Declared ahead of the encoder because members are initialised in order and the encoder's
  // initialiser reads this string.
  std::string path = CasePath();
  EncoderImpl enc{path.c_str()};
  std::vector<uint8_t> picture = test::PatternI420(kW, kH, 0);
  Mpeg1() {
    EXPECT_EQ(enc.SetVideoCodec("mpeg1video"), Ok);
    EXPECT_EQ(enc.SetVideoParams(kW, kH, 400000, 25, kW, kH, PixelI420, 0, 0, 0, 0, 0, 0, 0, 0), Ok);
  }
  ResultCode Add(double t) { return enc.AddVideoBuffer(picture.data(), t); }
  VFrameData Record() {
    VFrameData r{};
    // With alignment 1 the lines are packed at 32, 16 and 16 bytes. The planes point into the
    // picture member, so a record is good only while its Mpeg1 lives.
    av_image_fill_arrays(r.data, r.linesize, picture.data(), AV_PIX_FMT_YUV420P, kW, kH, 1);
    return r;
  }
};

// The call is kept as a closure because the table is built before any test is running.
struct BadCall {
  const char* what;
  std::function<ResultCode()> call;
  ResultCode expected;
};
// GoogleTest finds this by argument-dependent lookup and would otherwise print the raw bytes of
// the struct.
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.what; }

// Opens, then makes one call at the time given; the Encoder must stay usable.
ResultCode AddAtAfterTheFirstSlot(double t) {
  Mpeg1 m;
  EXPECT_EQ(m.enc.Open(), Ok);
  EXPECT_EQ(m.Add(0.0), Ok);
  const auto start = std::chrono::steady_clock::now();
  const ResultCode r = m.Add(t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "refused at once, not worked";
  EXPECT_EQ(m.Add(0.04), Ok);  // the next slot still takes a picture
  m.enc.Close();
  // The pictures at 0.0 and 0.04 make two frames; a third would mean the refused time had left
  // something in the stream.
  EXPECT_EQ(test::ProbeStream(m.path, "v", "nb_read_frames", true), "2");
  return r;
}

// Sets one option before opening, then encodes a single picture. With expect_no_matrix, both
// matrices must be unset, so a refused list may not be kept in part.
ResultCode SetThenOpenAndEncode(const char* name, const std::string& value, bool expect_no_matrix) {
  Mpeg1 m;
  const ResultCode r = m.enc.SetOption(name, value.c_str());
  if (expect_no_matrix) {
    EXPECT_FALSE(m.enc.Config().intra_matrix);
    EXPECT_FALSE(m.enc.Config().inter_matrix);
  }
  EXPECT_EQ(m.enc.Open(), Ok);
  EXPECT_EQ(m.Add(0.0), Ok);
  m.enc.Close();
  EXPECT_EQ(test::ProbeStream(m.path, "v", "nb_read_frames", true), "1");
  return r;
}

// Only the line sizes are altered, while the planes stay whole. The intact record then goes in at
// the same time, 0.0, and must be accepted whatever became of the first.
ResultCode AddFrameWithLineSizes(int y, int u, int v) {
  Mpeg1 m;
  EXPECT_EQ(m.enc.Open(), Ok);
  VFrameData r = m.Record();
  r.linesize[0] = y;
  r.linesize[1] = u;
  r.linesize[2] = v;
  const ResultCode result = m.enc.AddVideoFrame(&r, 0.0);
  VFrameData whole = m.Record();
  EXPECT_EQ(m.enc.AddVideoFrame(&whole, 0.0), Ok);
  m.enc.Close();
  return result;
}

// The bad matrix entries sit at the first, last and inner positions, and 0 and 256 lie just
// outside the accepted 255 at the top and 16 at the bottom. Rows expecting Ok for a thread count
// check inside the closure what became of the value.
const BadCall kBadCalls[] = {
    {"intra matrix entry 0", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(5, "0"), true); },
     IncorrectArguments},
    {"inter matrix entry 256", [] { return SetThenOpenAndEncode("inter_matrix", Matrix(63, "256"), true); },
     IncorrectArguments},
    {"intra matrix entry -1", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(0, "-1"), true); },
     IncorrectArguments},
    {"intra matrix entry not a number", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(9, "x"), true); },
     IncorrectArguments},
    {"intra matrix of 1 and 255", [] { return SetThenOpenAndEncode("intra_matrix", Matrix(1, "255"), false); }, Ok},
    {"picture time in milliseconds", [] { return AddAtAfterTheFirstSlot(1e6); }, FrameActionError},
    {"picture time 1e300", [] { return AddAtAfterTheFirstSlot(1e300); }, FrameActionError},
    {"picture time just past an hour", [] { return AddAtAfterTheFirstSlot(kMaxVideoGapSeconds + 0.1); },
     FrameActionError},
    {"luma lines a byte short", [] { return AddFrameWithLineSizes(kW - 1, kW / 2, kW / 2); }, FrameActionError},
    {"chroma lines a byte short", [] { return AddFrameWithLineSizes(kW, kW / 2, kW / 2 - 1); }, FrameActionError},
    {"line sizes of zero", [] { return AddFrameWithLineSizes(0, 0, 0); }, FrameActionError},
    {"wider lines than the rows", [] { return AddFrameWithLineSizes(kW, kW / 2, kW / 2); }, Ok},
    {"fitter record a byte short",
     [] {
       EncoderUtilityImpl fitter;
       EXPECT_TRUE(fitter.Init(2 * kW, 2 * kH, kW, kH, PixelI420, false, 0, 0, 0, 0, 0, 0, 0, 0));
       std::vector<uint8_t> picture = test::PatternI420(kW, kH, 0);
       VFrameData r{};
       av_image_fill_arrays(r.data, r.linesize, picture.data(), AV_PIX_FMT_YUV420P, kW, kH, 1);
       // A chroma line of a picture 32 wide needs 16 bytes.
       r.linesize[2] = 1;
       return fitter.FitPicture(&r) ? Ok : FrameActionError;
     },
     FrameActionError},
    {"encoder threads 100000",
     [] {
       Mpeg1 m;
       const ResultCode r = m.enc.SetOption("threads", "100000");
       EXPECT_EQ(m.enc.Open(), Ok);
       // The option itself is accepted; the limit shows in the opened codec context.
       EXPECT_EQ(m.enc.VideoContext()->thread_count, kMaxCodecThreads);
       EXPECT_EQ(m.Add(0.0), Ok);
       m.enc.Close();
       return r;
     },
     Ok},
    {"encoder threads 0 stays automatic",
     [] {
       Mpeg1 m;
       const ResultCode r = m.enc.SetOption("threads", "0");
       // Starts at -1 so that the 0 expected below can only come from the option read back.
       int64_t threads = -1;
       EXPECT_GE(av_opt_get_int(m.enc.CodecHolder(0), "threads", 0, &threads), 0);
       EXPECT_EQ(threads, 0);
       return r;
     },
     Ok},
    {"decoder threads 100000",
     [] {
       const std::string clip =
           test::Fixture("bad-calls.mpg", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg1video");
       DecoderImpl d(clip.c_str());
       DecodeParams params{};
       params.decodeVideo = 1;
       params.pixelType = PixelI420;
       EXPECT_EQ(d.SetDecodeParams(&params), Ok);
       const ResultCode r = d.SetOption("threads", "100000");
       EXPECT_EQ(d.Open(), Ok);
       // An upper bound only, unlike the encoder's exact check, since the decoder may run with
       // fewer threads.
       EXPECT_LE(d.VideoCodec()->thread_count, kMaxCodecThreads);
       EXPECT_EQ(d.Decode(), VideoEndReached);
       return r;
     },
     Ok},
};

class BadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadCalls, GiveTheirResult) { EXPECT_EQ(GetParam().call(), GetParam().expected) << GetParam().what; }

INSTANTIATE_TEST_SUITE_P(Table, BadCalls, ::testing::ValuesIn(kBadCalls),
                         [](const ::testing::TestParamInfo<BadCall>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and needs them unique, so two descriptions must not differ in
                           // punctuation alone.
                           std::string n = info.param.what;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace vexlo
