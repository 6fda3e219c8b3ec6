#include "decoder/unreferenced_picture.h"

#include <iterator>

namespace vexlo {
namespace {

constexpr int kNalSlice = 1;  // a coded slice of a picture other than an IDR picture
constexpr int kNalSei = 6;

// One unit's header byte. While unreferenced pictures are skipped the decoder passes over every unit
// whose nal_ref_idc is 0 except SEI, so a packet made only of such units, with at least one slice, is
// one the decoder would take and do nothing with.
enum class Unit { kIgnored, kSlice, kActedOn };

Unit Classify(uint8_t header) {
  const bool forbidden = (header & 0x80) != 0;
  const int ref_idc = (header >> 5) & 3;
  const int type = header & 0x1f;
  if (forbidden || ref_idc != 0 || type == kNalSei || type == 0) return Unit::kActedOn;
  return type == kNalSlice ? Unit::kSlice : Unit::kIgnored;
}

bool LengthPrefixed(const uint8_t* data, size_t size, int length_size) {
  size_t at = 0;
  bool slice = false;
  while (at < size) {
    if (size - at < static_cast<size_t>(length_size)) return false;
    size_t length = 0;
    for (int i = 0; i < length_size; ++i) length = (length << 8) | data[at + i];
    at += static_cast<size_t>(length_size);
    if (length == 0 || length > size - at) return false;
    const Unit unit = Classify(data[at]);
    if (unit == Unit::kActedOn) return false;
    slice = slice || unit == Unit::kSlice;
    at += length;
  }
  return slice;
}

bool StartCodes(const uint8_t* data, size_t size) {
  // The packet starts with a start code (after any zero bytes); each unit's header follows its start code.
  size_t at = 0;
  while (at < size && data[at] == 0) ++at;
  if (at < 2 || at >= size || data[at] != 1) return false;
  bool slice = false;
  size_t zeros = at;
  for (; at < size; ++at) {
    if (data[at] == 1 && zeros >= 2) {
      if (at + 1 >= size) return false;
      const Unit unit = Classify(data[at + 1]);
      if (unit == Unit::kActedOn) return false;
      slice = slice || unit == Unit::kSlice;
    }
    zeros = data[at] == 0 ? zeros + 1 : 0;
  }
  return slice;
}

// The length of the units' length prefixes after an "avcC" record (first byte 1); 0 for start codes.
int LengthSize(const uint8_t* extradata, size_t extradata_size) {
  return extradata != nullptr && extradata_size >= 7 && extradata[0] == 1 ? (extradata[4] & 3) + 1 : 0;
}

}  // namespace

bool IsUnreferencedH264AccessUnit(const uint8_t* data, size_t size, const uint8_t* extradata, size_t extradata_size) {
  if (data == nullptr || size == 0) return false;
  const int length_size = LengthSize(extradata, extradata_size);
  return length_size > 0 ? LengthPrefixed(data, size, length_size) : StartCodes(data, size);
}

std::vector<uint8_t> H264FillerAccessUnit(const uint8_t* extradata, size_t extradata_size) {
  constexpr uint8_t kFillerUnit[] = {0x0c, 0x80};  // the header (type 12), then the end of the payload
  const int length_size = LengthSize(extradata, extradata_size);
  std::vector<uint8_t> unit;
  if (length_size > 0) {
    unit.assign(static_cast<size_t>(length_size), 0);
    unit.back() = sizeof kFillerUnit;
  } else {
    unit = {0, 0, 0, 1};
  }
  unit.insert(unit.end(), std::begin(kFillerUnit), std::end(kFillerUnit));
  return unit;
}

}  // namespace vexlo
