// Which H.264 packets a seek may leave out while it skips unreferenced pictures: only those the decoder
// would take and do nothing with. Anything it might act on, or cannot be parsed to the last byte, is
// sent. The packets are written out by hand, in both framings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/unreferenced_picture.h"

namespace vexlo {
namespace {

using Bytes = std::vector<uint8_t>;

// An "avcC" record with four-byte lengths (the last two bits of its fifth byte are the length less
// one), and one with two-byte lengths.
const Bytes kAvcc4 = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0};
const Bytes kAvcc2 = {1, 0x64, 0, 0x1f, 0xfd, 0xe1, 0};

// Unit headers: nal_ref_idc in bits 5-6, the type in bits 0-4.
constexpr uint8_t kUnrefSlice = 0x01;
constexpr uint8_t kRefSlice = 0x41;
constexpr uint8_t kIdr = 0x65;
constexpr uint8_t kSei = 0x06;
constexpr uint8_t kAud = 0x09;
constexpr uint8_t kSps = 0x67;
constexpr uint8_t kEndOfSequence = 0x0a;

// One unit: its header and a few payload bytes.
Bytes Unit(uint8_t header) { return {header, 0x9a, 0x12, 0x34}; }

Bytes Prefixed(const std::vector<Bytes>& units, int length_size) {
  Bytes out;
  for (const Bytes& u : units) {
    for (int i = length_size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

Bytes StartCoded(const std::vector<Bytes>& units, bool long_codes = true) {
  Bytes out;
  for (const Bytes& u : units) {
    if (long_codes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

bool Skippable(const Bytes& packet, const Bytes& extradata) {
  return IsUnreferencedH264AccessUnit(packet.data(), packet.size(), extradata.empty() ? nullptr : extradata.data(),
                                      extradata.size());
}

struct Case {
  const char* what;
  std::vector<Bytes> units;
  bool skippable;
};

const Case kCases[] = {
    {"an unreferenced slice", {Unit(kUnrefSlice)}, true},
    {"two unreferenced slices after an access unit delimiter",
     {Unit(kAud), Unit(kUnrefSlice), Unit(kUnrefSlice)},
     true},
    {"an end of sequence after the slice", {Unit(kUnrefSlice), Unit(kEndOfSequence)}, true},
    {"a referenced slice", {Unit(kRefSlice)}, false},
    {"an IDR picture", {Unit(kIdr)}, false},
    {"SEI before the slice", {Unit(kSei), Unit(kUnrefSlice)}, false},
    {"a parameter set before the slice", {Unit(kSps), Unit(kUnrefSlice)}, false},
    {"an unreferenced slice beside a referenced one", {Unit(kUnrefSlice), Unit(kRefSlice)}, false},
    {"no slice at all", {Unit(kAud)}, false},
    {"the forbidden bit set", {Unit(0x81)}, false},
    {"a unit of type 0", {Unit(0x00), Unit(kUnrefSlice)}, false},
};

TEST(UnreferencedPicture, ClassifiesUnitsInBothFramings) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Skippable(Prefixed(c.units, 4), kAvcc4), c.skippable);
    EXPECT_EQ(Skippable(Prefixed(c.units, 2), kAvcc2), c.skippable);
    EXPECT_EQ(Skippable(StartCoded(c.units), {}), c.skippable);
    EXPECT_EQ(Skippable(StartCoded(c.units, false), {}), c.skippable);
    // Extradata that is itself start-coded parameter sets means start codes in the packets too.
    EXPECT_EQ(Skippable(StartCoded(c.units), StartCoded({Unit(kSps)})), c.skippable);
  }
}

// A packet that does not parse to its last byte is sent: the decoder has its own ways with broken
// framing, and leaving such a packet out could change what it does.
TEST(UnreferencedPicture, DamagedOrForeignFramingIsSent) {
  const Bytes good = Prefixed({Unit(kUnrefSlice), Unit(kUnrefSlice)}, 4);
  ASSERT_TRUE(Skippable(good, kAvcc4));
  for (size_t cut = 1; cut < good.size(); ++cut) {
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // Cut exactly after the first unit the rest is a whole packet of one unreferenced slice.
    if (cut == 8) continue;
    EXPECT_FALSE(Skippable(truncated, kAvcc4)) << "cut at " << cut;
  }
  Bytes longer = good;
  longer[3] = 0x40;  // the first length points past the end
  EXPECT_FALSE(Skippable(longer, kAvcc4));
  EXPECT_FALSE(Skippable(Prefixed({Bytes{}, Unit(kUnrefSlice)}, 4), kAvcc4)) << "a unit of length 0";
  // Length-prefixed bytes read as start codes, and start codes read as lengths.
  EXPECT_FALSE(Skippable(good, {}));
  EXPECT_FALSE(Skippable(StartCoded({Unit(kUnrefSlice)}), kAvcc4));
  // The decoder reads an "avcC" record sent in band as new parameter sets.
  EXPECT_FALSE(Skippable(kAvcc4, kAvcc4));
  // Bytes before the first start code, a start code with nothing after it, nothing at all.
  EXPECT_FALSE(Skippable(Bytes{0x55, 0, 0, 1, kUnrefSlice, 0x80}, {}));
  EXPECT_FALSE(Skippable(Bytes{0, 0, 1, kUnrefSlice, 0x80, 0, 0, 1}, {}));
  EXPECT_FALSE(Skippable(Bytes{}, kAvcc4));
  EXPECT_FALSE(IsUnreferencedH264AccessUnit(nullptr, 0, nullptr, 0));
}

// The filler a seek pushes pictures out with: one filler-data unit (type 12, nal_ref_idc 0) in the
// stream's own framing, which the unit parser reads to its last byte as a single unit.
TEST(UnreferencedPicture, FillerIsOneUnreferencedUnitInTheStreamsFraming) {
  const Bytes unit = {0x0c, 0x80};
  EXPECT_EQ(H264FillerAccessUnit(kAvcc4.data(), kAvcc4.size()), Prefixed({unit}, 4));
  EXPECT_EQ(H264FillerAccessUnit(kAvcc2.data(), kAvcc2.size()), Prefixed({unit}, 2));
  EXPECT_EQ(H264FillerAccessUnit(nullptr, 0), StartCoded({unit}));
  const Bytes sps = StartCoded({Unit(kSps)});
  EXPECT_EQ(H264FillerAccessUnit(sps.data(), sps.size()), StartCoded({unit}));
  // With a slice beside it the packet would be one to leave out: the filler unit itself is ignorable.
  const Bytes with_slice = Prefixed({unit, Unit(kUnrefSlice)}, 4);
  EXPECT_TRUE(Skippable(with_slice, kAvcc4));
}

}  // namespace
}  // namespace vexlo
