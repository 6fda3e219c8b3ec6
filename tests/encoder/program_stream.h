// What an MPEG program stream (VCD, SVCD, DVD, plain .mpg) says about itself, read from the file's bytes:
// the pack headers' multiplex rate, the system headers' buffer bounds and the video sequence header's
// rate and buffer size. An oracle of its own, independent of FFmpeg's demuxer.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace vexlo::test {

struct ProgramStream {
  int packs = 0;
  int64_t first_mux_rate_bps = -1;  // -1: no pack header
  int64_t min_mux_rate_bps = -1, max_mux_rate_bps = -1;
  // Stream id (0xE0 video, 0xC0 MPEG audio, 0xBD private 1, 0xB9 "all video", 0xB8 "all audio")
  // to its buffer size bound in bytes, from the first system header that names it.
  std::map<int, int64_t> buffer_bounds;
  int64_t rate_bound_bps = -1;  // of the first system header
  // The first video sequence header.
  int64_t video_bit_rate_bps = -1;  // MPEG-1: the rate; MPEG-2: the maximum rate
  int64_t vbv_buffer_bytes = -1;
  int aspect_code = -1, frame_rate_code = -1;
};

// Where a PES packet's payload starts (MPEG-1 or MPEG-2 header), 0 when the header makes no sense.
inline size_t PesPayloadOffset(const uint8_t* p, size_t packet_end) {
  size_t k = 6;
  if (k < packet_end && (p[k] & 0xC0) == 0x80) return 9 + p[8];  // MPEG-2
  while (k < packet_end && p[k] == 0xFF) ++k;                    // MPEG-1 stuffing
  if (k < packet_end && (p[k] & 0xC0) == 0x40) k += 2;           // STD buffer
  if (k >= packet_end) return 0;
  if ((p[k] & 0xF0) == 0x20) return k + 5;
  if ((p[k] & 0xF0) == 0x30) return k + 10;
  return p[k] == 0x0F ? k + 1 : 0;
}

// Walks the stream pack by pack and packet by packet, so that bytes inside payloads (sound can hold
// anything) are never taken for headers.
inline ProgramStream ReadProgramStream(const std::vector<uint8_t>& b) {
  ProgramStream ps;
  std::vector<uint8_t> video;  // the video elementary stream's first bytes
  const size_t n = b.size();
  size_t i = 0;
  while (i + 4 <= n) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) break;  // lost: stop rather than guess
    const uint8_t code = b[i + 3];
    const uint8_t* p = &b[i];
    if (code == 0xB9) break;  // program end
    if (code == 0xBA) {
      if (i + 12 > n) break;
      int64_t units = 0;  // of 50 bytes per second
      size_t size = 12;
      if ((p[4] & 0xC0) == 0x40) {
        if (i + 14 > n) break;
        units = (int64_t{p[10]} << 14) | (p[11] << 6) | (p[12] >> 2);  // MPEG-2
        size = 14 + (p[13] & 7);
      } else {
        units = (int64_t{p[9] & 0x7F} << 15) | (p[10] << 7) | (p[11] >> 1);  // MPEG-1
      }
      const int64_t bps = units * 400;
      if (ps.packs++ == 0) ps.first_mux_rate_bps = bps;
      if (ps.min_mux_rate_bps < 0 || bps < ps.min_mux_rate_bps) ps.min_mux_rate_bps = bps;
      if (bps > ps.max_mux_rate_bps) ps.max_mux_rate_bps = bps;
      i += size;
      continue;
    }
    if (i + 6 > n) break;
    const size_t end = 6 + ((size_t{p[4]} << 8) | p[5]);
    if (i + end > n) break;
    if (code == 0xBB) {
      if (ps.rate_bound_bps < 0) {
        ps.rate_bound_bps = ((int64_t{p[6] & 0x7F} << 15) | (p[7] << 7) | (p[8] >> 1)) * 400;
      }
      for (size_t k = 12; k + 3 <= end; k += 3) {
        const int scale = (p[k + 1] >> 5) & 1;
        const int64_t bound = ((p[k + 1] & 0x1F) << 8) | p[k + 2];
        ps.buffer_bounds.emplace(p[k], bound * (scale ? 1024 : 128));
      }
    } else if (code == 0xE0 && video.size() < 4096) {
      const size_t payload = PesPayloadOffset(p, end);
      if (payload != 0 && payload < end) video.insert(video.end(), p + payload, p + end);
    }
    i += end;
  }
  for (size_t k = 0; k + 12 <= video.size(); ++k) {
    const uint8_t* v = &video[k];
    if (v[0] != 0 || v[1] != 0 || v[2] != 1 || v[3] != 0xB3) continue;
    ps.aspect_code = v[7] >> 4;
    ps.frame_rate_code = v[7] & 0x0F;
    ps.video_bit_rate_bps = ((int64_t{v[8]} << 10) | (v[9] << 2) | (v[10] >> 6)) * 400;
    ps.vbv_buffer_bytes = (((v[10] & 0x1F) << 5) | (v[11] >> 3)) * 2048;
    break;
  }
  return ps;
}

}  // namespace vexlo::test
