// The ColorSpaceConverter as a host sees it: known colour bars converted between every pair of layouts
// and judged by their pixel values, the code 4 plane order, bottom-up packed RGB, the plain copy of code
// 4 to code 4, and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert/bars.h"
#ifdef VEXLO_TEST_SCALER_FLAGS
#include "convert/convert.h"
#endif

namespace {

using namespace vexlo;
using namespace vexlo::test;

#ifdef VEXLO_TEST_SCALER_FLAGS
// The same sweep once more with other scaler flags (as the Encoder's "sws_flags" can set them): the
// scaler then takes other paths, which must give the same bars.
class ScalerFlagsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(ScalerFlags::SetFlags(VEXLO_TEST_SCALER_FLAGS)); }
};
const auto* const kFlags = ::testing::AddGlobalTestEnvironment(new ScalerFlagsEnvironment);
#endif

struct ConverterFree {
  void operator()(ColorSpaceConverter* c) const { FreeColorSpaceConverter(c); }
};
using ConverterPtr = std::unique_ptr<ColorSpaceConverter, ConverterFree>;

ConverterPtr Make() { return ConverterPtr(CreateColorSpaceConverter()); }

int ExpectedSize(PixelTypeCode code, int w, int h) {
  switch (code) {
    case PixelYUY2: return 4 * ChromaWidth(w) * h;  // whole Y U Y V pairs, also at an odd width
    case PixelBGR24: return 3 * w * h;
    case PixelRGB32: return 4 * w * h;
    default: return w * h + 2 * ChromaWidth(w) * ChromaHeight(h);
  }
}

VFrameData Describe(uint8_t* block, PixelTypeCode code, int w, int h) {
  VFrameData r{};
  EXPECT_EQ(FillVFrameData(&r, block, code, w, h), ExpectedSize(code, w, h));
  return r;
}

// How far a converted value may lie from the bars' own value, by the kind of conversion (inside a bar,
// where no filter reaches across an edge):
// - RGB to RGB only reorders bytes: exact.
// - YUV to YUV repeats or averages equal samples: exact as measured; one level is allowed for the
//   rounding of the scaler's vertical chroma filter.
// - RGB to YUV: the scaler's fixed-point matrix against the table's values, each already rounded to a
//   whole level: measured within 1; 2 allowed.
// - YUV to RGB: the table's Y, U and V each carry up to half a level of rounding, which the inverse
//   matrix amplifies (0.58 + 1.01 levels for B, 0.58 + 0.80 for R), plus the scaler's own rounding:
//   measured within 3; 4 allowed, since other vector paths of the scaler round differently.
// A wrong matrix (full range, BT.709), exchanged chroma or an unwritten pixel is off by 10 levels or more.
int Tolerance(PixelTypeCode from, PixelTypeCode to) {
  if (IsRgb(from) && IsRgb(to)) return 0;
  if (!IsRgb(from) && !IsRgb(to)) return 1;
  return IsRgb(from) ? 2 : 4;
}

// Compares every pixel whose neighbourhood is one colour (so filtering across an edge cannot move it)
// with the bars' value. The first and last rows and columns are always among them.
std::string CheckPicture(const Bars& bars, const VFrameData& record, PixelTypeCode from, PixelTypeCode to) {
  const int w = bars.width(), h = bars.height(), tol = Tolerance(from, to);
  const View view(record, to, w, h);
  std::ostringstream errors;
  int bad = 0;
  auto expect = [&](int got, int want, const char* what, int x, int y) {
    if (std::abs(got - want) <= tol) return;
    if (++bad <= 6) errors << what << " at " << x << "," << y << ": " << got << " want " << want << "; ";
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!bars.Uniform(x - 3, x + 3, y - 3, y + 3)) continue;
      const Colour& c = bars.At(x, y);
      if (IsRgb(to)) {
        const Rgb got = view.RgbAt(x, y);
        expect(got.r, c.rgb.r, "R", x, y);
        expect(got.g, c.rgb.g, "G", x, y);
        expect(got.b, c.rgb.b, "B", x, y);
        if (to == PixelRGB32) expect(view.AlphaAt(x, y), 255, "A", x, y);
      } else {
        expect(view.LumaAt(x, y), c.yuv.y, "Y", x, y);
      }
    }
  if (!IsRgb(to)) {
    const bool packed = to == PixelYUY2;
    const int rows = packed ? h : ChromaHeight(h);
    for (int j = 0; j < rows; ++j)
      for (int k = 0; k < ChromaWidth(w); ++k) {
        const int y0 = packed ? j - 3 : 2 * j - 3, y1 = packed ? j + 3 : 2 * j + 4;
        if (!bars.Uniform(2 * k - 3, 2 * k + 4, y0, y1)) continue;
        const Colour& c = bars.At(2 * k, packed ? j : 2 * j);
        expect(view.UAt(k, j), c.yuv.u, "U", k, j);
        expect(view.VAt(k, j), c.yuv.v, "V", k, j);
      }
  }
  if (bad > 0) errors << "(" << bad << " values off)";
  return errors.str();
}

using Pair = std::tuple<int, int, std::pair<int, int>>;  // source code, destination code, size
class ConvertAllPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(ConvertAllPairs, BufferAndPictureGiveTheBars) {
  const PixelTypeCode from = std::get<0>(GetParam()), to = std::get<1>(GetParam());
  const int w = std::get<2>(GetParam()).first, h = std::get<2>(GetParam()).second;
  const Bars bars(w, h);
  const std::vector<uint8_t> source = MakeBlock(bars, from);
  const int out_size = ExpectedSize(to, w, h);
  constexpr int kGuard = 256;  // bytes past the picture that no conversion may touch

  ConverterPtr conv = Make();
  ASSERT_TRUE(conv->Init(w, h, from, to));
  ASSERT_EQ(conv->GetOutputSize(), out_size);

  // ConvertBuffer: contiguous blocks; a code 4 destination block ends up Y, V, U.
  {
    std::vector<uint8_t> in = source;
    std::vector<uint8_t> out(out_size + kGuard, 0xCD);
    ASSERT_TRUE(conv->ConvertBuffer(in.data(), out.data()));
    EXPECT_EQ(in, source) << "the source was changed";
    for (int i = out_size; i < out_size + kGuard; ++i)
      ASSERT_EQ(out[i], 0xCD) << "written " << (i - out_size + 1) << " bytes past the picture";
    const std::string errors = CheckPicture(bars, Describe(out.data(), to, w, h), from, to);
    EXPECT_TRUE(errors.empty()) << "ConvertBuffer " << from << "->" << to << " " << w << "x" << h << ": " << errors;
  }

  // ConvertPicture: records over blocks; the source record stays as given, a code 4 destination record
  // has its plane 1 pointing at V afterwards.
  {
    std::vector<uint8_t> in = source;
    std::vector<uint8_t> out(out_size + kGuard, 0xCD);
    VFrameData src = Describe(in.data(), from, w, h);
    VFrameData dst = Describe(out.data(), to, w, h);
    const VFrameData src_given = src, dst_given = dst;
    ASSERT_TRUE(conv->ConvertPicture(&src, &dst));
    EXPECT_EQ(std::memcmp(&src, &src_given, sizeof src), 0) << "the source record was changed";
    EXPECT_EQ(in, source) << "the source was changed";
    if (to == PixelYV12 && from != PixelYV12) {
      EXPECT_EQ(dst.data[1], dst_given.data[2]);
      EXPECT_EQ(dst.data[2], dst_given.data[1]);
    } else {
      EXPECT_EQ(std::memcmp(&dst, &dst_given, sizeof dst), 0);
    }
    for (int i = out_size; i < out_size + kGuard; ++i)
      ASSERT_EQ(out[i], 0xCD) << "written " << (i - out_size + 1) << " bytes past the picture";
    const std::string errors = CheckPicture(bars, dst, from, to);
    EXPECT_TRUE(errors.empty()) << "ConvertPicture " << from << "->" << to << " " << w << "x" << h << ": " << errors;
  }
}

std::string PairName(const ::testing::TestParamInfo<Pair>& info) {
  static const char* const kNames[] = {"", "YUY2", "BGR24", "RGB32", "YV12", "I420"};
  const auto size = std::get<2>(info.param);
  return std::string(kNames[std::get<0>(info.param)]) + "_to_" + kNames[std::get<1>(info.param)] + "_" +
         std::to_string(size.first) + "x" + std::to_string(size.second);
}

// Odd sizes (a half chroma sample at the right and bottom, an odd-width code 1 row), an even size that
// is not a multiple of the scaler's vector width, and a comfortable one.
INSTANTIATE_TEST_SUITE_P(Sweep, ConvertAllPairs,
                         ::testing::Combine(::testing::Range(1, 6), ::testing::Range(1, 6),
                                            ::testing::Values(std::make_pair(33, 17), std::make_pair(34, 18),
                                                              std::make_pair(64, 32), std::make_pair(5, 3),
                                                              std::make_pair(1, 1))),
                         PairName);

// Code 4 to code 4 needs no scaler: the block is copied as it is, exactly GetOutputSize bytes.
TEST(ColorSpaceConverter, Yv12ToYv12CopiesPlainly) {
  const int w = 33, h = 17;
  ConverterPtr conv = Make();
  ASSERT_TRUE(conv->Init(w, h, PixelYV12, PixelYV12));
  const int size = conv->GetOutputSize();
  ASSERT_EQ(size, ExpectedSize(PixelYV12, w, h));
  std::vector<uint8_t> in(size);
  for (int i = 0; i < size; ++i) in[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> out(size + 16, 0xEE);
  ASSERT_TRUE(conv->ConvertBuffer(in.data(), out.data()));
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  for (int i = size; i < size + 16; ++i) EXPECT_EQ(out[i], 0xEE);

  // Plane by plane with each record's own line sizes; no plane changes its role, no pointer moves.
  VFrameData src = Describe(in.data(), PixelYV12, w, h);
  std::vector<uint8_t> y(40 * h), p1(20 * 9), p2(20 * 9);
  VFrameData dst{{y.data(), p1.data(), p2.data(), nullptr}, {40, 20, 20, 0}};
  const VFrameData src_given = src, dst_given = dst;
  ASSERT_TRUE(conv->ConvertPicture(&src, &dst));
  EXPECT_EQ(std::memcmp(&src, &src_given, sizeof src), 0);
  EXPECT_EQ(std::memcmp(&dst, &dst_given, sizeof dst), 0);
  for (int row = 0; row < h; ++row) EXPECT_EQ(std::memcmp(&y[row * 40], src.data[0] + row * w, w), 0);
  for (int row = 0; row < 9; ++row) {
    EXPECT_EQ(std::memcmp(&p1[row * 20], src.data[1] + row * 17, 17), 0) << "plane 1 (V) row " << row;
    EXPECT_EQ(std::memcmp(&p2[row * 20], src.data[2] + row * 17, 17), 0) << "plane 2 (U) row " << row;
  }
}

// Equal packed RGB codes still go through the scaler and the destination is then turned bottom-up, so
// the result is the source upside down, byte for byte.
TEST(ColorSpaceConverter, Bgr24ToBgr24TurnsThePictureUpsideDown) {
  for (PixelTypeCode code : {PixelBGR24, PixelRGB32}) {
    const int w = 33, h = 17, bpp = code == PixelBGR24 ? 3 : 4;
    std::vector<uint8_t> in(size_t(bpp) * w * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 13 + i / 97);
    if (bpp == 4)
      for (size_t i = 3; i < in.size(); i += 4) in[i] = 255;
    ConverterPtr conv = Make();
    ASSERT_TRUE(conv->Init(w, h, code, code));
    std::vector<uint8_t> out(in.size());
    ASSERT_TRUE(conv->ConvertBuffer(in.data(), out.data()));
    const size_t row = size_t(bpp) * w;
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(std::memcmp(&out[y * row], &in[(h - 1 - y) * row], row), 0) << "code " << code << " row " << y;
  }
}

// A code 4 source is read through exchanged plane pointers; the caller's record is left as it was, so
// converting it twice gives the same picture twice.
TEST(ColorSpaceConverter, Yv12SourceRecordIsLeftAsGiven) {
  const int w = 34, h = 18;
  const Bars bars(w, h);
  std::vector<uint8_t> in = MakeBlock(bars, PixelYV12);
  VFrameData src = Describe(in.data(), PixelYV12, w, h);
  const VFrameData given = src;
  ConverterPtr conv = Make();
  ASSERT_TRUE(conv->Init(w, h, PixelYV12, PixelI420));
  std::vector<uint8_t> first(conv->GetOutputSize()), second(first.size());
  VFrameData a = Describe(first.data(), PixelI420, w, h), b = Describe(second.data(), PixelI420, w, h);
  ASSERT_TRUE(conv->ConvertPicture(&src, &a));
  EXPECT_EQ(std::memcmp(&src, &given, sizeof src), 0);
  ASSERT_TRUE(conv->ConvertPicture(&src, &b));
  EXPECT_EQ(std::memcmp(&src, &given, sizeof src), 0);
  EXPECT_EQ(first, second);
  // Code 4 and code 5 differ only in which chroma plane comes first.
  const size_t y = size_t(w) * h, c = size_t(ChromaWidth(w)) * ChromaHeight(h);
  EXPECT_EQ(std::memcmp(first.data(), in.data(), y), 0);
  EXPECT_EQ(std::memcmp(first.data() + y, in.data() + y + c, c), 0) << "U";
  EXPECT_EQ(std::memcmp(first.data() + y + c, in.data() + y, c), 0) << "V";
}

// A host record whose rows are longer than the picture: the converter writes and turns the rows where
// the record says they are and leaves the padding alone.
TEST(ColorSpaceConverter, PaddedDestinationRecordIsTurnedRowByRow) {
  const int w = 33, h = 17, pad = 7;
  const Bars bars(w, h);
  std::vector<uint8_t> in = MakeBlock(bars, PixelI420);
  ConverterPtr conv = Make();
  ASSERT_TRUE(conv->Init(w, h, PixelI420, PixelBGR24));
  std::vector<uint8_t> tight(conv->GetOutputSize());
  ASSERT_TRUE(conv->ConvertBuffer(in.data(), tight.data()));
  const int stride = 3 * w + pad;
  std::vector<uint8_t> padded(size_t(stride) * h, 0x5A);
  VFrameData src = Describe(in.data(), PixelI420, w, h);
  VFrameData dst{{padded.data(), nullptr, nullptr, nullptr}, {stride, 0, 0, 0}};
  ASSERT_TRUE(conv->ConvertPicture(&src, &dst));
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(&padded[size_t(y) * stride], &tight[size_t(y) * 3 * w], 3 * w), 0) << "row " << y;
    for (int i = 3 * w; i < stride; ++i) EXPECT_EQ(padded[size_t(y) * stride + i], 0x5A) << "row " << y;
  }
}

struct RefusedInit {
  int width, height, from, to;
};
std::ostream& operator<<(std::ostream& os, const RefusedInit& c) {
  auto n = [](int v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); };
  return os << n(c.width) << "x" << n(c.height) << "_" << n(c.from) << "_to_" << n(c.to);
}
class ColorSpaceConverterRefuses : public ::testing::TestWithParam<RefusedInit> {};

// A code outside 1 to 5 or an impossible size: Init is false and both conversions refuse afterwards.
TEST_P(ColorSpaceConverterRefuses, InitAndConversions) {
  const RefusedInit c = GetParam();
  ConverterPtr conv = Make();
  EXPECT_FALSE(conv->Init(c.width, c.height, c.from, c.to));
  std::vector<uint8_t> in(4096, 1), out(4096, 2);
  VFrameData src{{in.data(), in.data() + 1024, in.data() + 2048, nullptr}, {16, 8, 8, 0}};
  VFrameData dst{{out.data(), out.data() + 1024, out.data() + 2048, nullptr}, {16, 8, 8, 0}};
  EXPECT_FALSE(conv->ConvertBuffer(in.data(), out.data()));
  EXPECT_FALSE(conv->ConvertPicture(&src, &dst));
  EXPECT_EQ(out, std::vector<uint8_t>(4096, 2));
  EXPECT_GE(conv->GetOutputSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ColorSpaceConverterRefuses,
                         ::testing::Values(RefusedInit{16, 16, 0, 5}, RefusedInit{16, 16, 5, 6},
                                           RefusedInit{16, 16, -1, 2}, RefusedInit{16, 16, 4, 0},
                                           RefusedInit{0, 16, 5, 2}, RefusedInit{16, 0, 4, 4},
                                           RefusedInit{-8, 16, 2, 2}, RefusedInit{16, -2, 1, 3},
                                           RefusedInit{1 << 20, 1 << 20, 5, 2}),
                         ::testing::PrintToStringParamName());

// Host records that cannot hold the picture: a plane missing, or a line shorter than one row of its
// plane (either sign counts by its length). ConvertPicture refuses before it reads or writes anything,
// on the scaler's path and on the plain copy alike; lines just long enough, or walked upwards, convert.
struct RecordCase {
  const char* name;
  PixelTypeCode from, to;
  bool spoil_destination;
  int plane;
  int32_t line;  // the plane's line size; 0 leaves it and takes the plane's pointer away instead
  bool converts;
};
std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }
class ConvertPictureRecords : public ::testing::TestWithParam<RecordCase> {};

constexpr int kRecordWidth = 33, kRecordHeight = 17;  // chroma rows of 17 bytes, packed RGB rows of 99
constexpr RecordCase kRecordCases[] = {
    {"SourceLumaShort", PixelI420, PixelBGR24, false, 0, kRecordWidth - 1, false},
    {"SourceChromaShort", PixelI420, PixelBGR24, false, 2, 16, false},
    {"SourceChromaMissing", PixelI420, PixelBGR24, false, 1, 0, false},
    {"SourcePackedShort", PixelYUY2, PixelI420, false, 0, 4 * 17 - 1, false},
    {"SourceLowestLine", PixelRGB32, PixelI420, false, 0, INT32_MIN, false},
    {"DestinationPackedShort", PixelI420, PixelBGR24, true, 0, 3 * kRecordWidth - 1, false},
    {"DestinationPackedNegativeShort", PixelI420, PixelRGB32, true, 0, -(4 * kRecordWidth - 4), false},
    {"DestinationChromaShort", PixelYUY2, PixelYV12, true, 1, 16, false},
    {"DestinationChromaMissing", PixelBGR24, PixelI420, true, 2, 0, false},
    {"PlainCopySourceShort", PixelYV12, PixelYV12, false, 1, 16, false},
    {"PlainCopyDestinationShort", PixelYV12, PixelYV12, true, 0, kRecordWidth - 1, false},
    {"SourceLumaUpwards", PixelI420, PixelBGR24, false, 0, -kRecordWidth, true},
    {"DestinationLinesPadded", PixelI420, PixelRGB32, true, 0, 4 * kRecordWidth + 4, true},
};

TEST_P(ConvertPictureRecords, RefuseWhatCannotHoldThePicture) {
  const RecordCase c = GetParam();
  const int w = kRecordWidth, h = kRecordHeight;
  ConverterPtr conv = Make();
  ASSERT_TRUE(conv->Init(w, h, c.from, c.to));
  // Blocks with room for rows of any line size the table gives, so an accepted call stays inside them.
  const Bars bars(w, h);
  std::vector<uint8_t> in = MakeBlock(bars, c.from);
  in.resize(in.size() * 2);
  std::vector<uint8_t> out(size_t(ExpectedSize(c.to, w, h)) * 2, 0xEE);
  VFrameData src = Describe(in.data(), c.from, w, h), dst = Describe(out.data(), c.to, w, h);
  VFrameData& spoiled = c.spoil_destination ? dst : src;
  if (c.line == 0) {
    spoiled.data[c.plane] = nullptr;
  } else {
    spoiled.linesize[c.plane] = c.line;
    // A line walked upwards starts at the last row (the lowest line has no length to walk by).
    if (c.line < 0 && c.line != INT32_MIN) spoiled.data[c.plane] += ptrdiff_t{-c.line} * (h - 1);
  }
  const VFrameData src_given = src, dst_given = dst;
  EXPECT_EQ(conv->ConvertPicture(&src, &dst), c.converts);
  EXPECT_EQ(std::memcmp(&src, &src_given, sizeof src), 0);
  if (!c.converts) {
    EXPECT_EQ(std::memcmp(&dst, &dst_given, sizeof dst), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertPictureRecords, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(ColorSpaceConverter, NewObjectRefusesToConvert) {
  ConverterPtr conv = Make();
  ASSERT_NE(conv, nullptr);
  std::vector<uint8_t> in(64, 1), out(64, 2);
  VFrameData src = Describe(in.data(), PixelBGR24, 4, 2), dst = Describe(out.data(), PixelBGR24, 4, 2);
  EXPECT_FALSE(conv->ConvertBuffer(in.data(), out.data()));
  EXPECT_FALSE(conv->ConvertPicture(&src, &dst));
  EXPECT_EQ(out, std::vector<uint8_t>(64, 2));
  EXPECT_EQ(conv->GetOutputSize(), 0);
  FreeColorSpaceConverter(nullptr);
}

}  // namespace
