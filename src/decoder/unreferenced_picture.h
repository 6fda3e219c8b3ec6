// Telling, from a packet's bytes alone, that an H.264 access unit holds only pictures no other picture
// refers to, and nothing else the decoder would act on while it skips such pictures; and the one
// such unit a seek feeds the decoder in place of a packet.
#ifndef VEXLO_DECODER_UNREFERENCED_PICTURE_H_
#define VEXLO_DECODER_UNREFERENCED_PICTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo {

// extradata is the decoder's: an "avcC" record (first byte 1) means length-prefixed units, anything
// else start codes, as the H.264 decoder itself decides. False whenever the packet does not parse
// cleanly, so that the decoder sees everything it might treat otherwise.
bool IsUnreferencedH264AccessUnit(const uint8_t* data, size_t size, const uint8_t* extradata, size_t extradata_size);

// An access unit of one filler-data unit with nal_ref_idc 0, which the decoder passes over while it
// skips unreferenced pictures, framed as the decoder reads a stream with this extradata.
std::vector<uint8_t> H264FillerAccessUnit(const uint8_t* extradata, size_t extradata_size);

}  // namespace vexlo

#endif  // VEXLO_DECODER_UNREFERENCED_PICTURE_H_
