// Test media made at test time with the ffmpeg command line, and the independent oracles the tests
// compare the library with. Fixtures are cached in the build tree and made atomically, so tests that
// run in parallel may ask for the same one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::test {

// Path of fixture `name` (its extension picks the container), made once with
// `ffmpeg -y <ffmpeg_args> <path>`. ffmpeg_args usually start with lavfi inputs, e.g.
// "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg4". Fails the test if ffmpeg fails.
std::string Fixture(const std::string& name, const std::string& ffmpeg_args);

// The same for a fixture made by another program (mkvmerge, lame, oggenc, flac, sox, gst-launch-1.0):
// `command` runs in the shell with every "{out}" replaced by the quoted path to write. It may name
// other fixtures, made first by the caller. Fails the test if the command fails.
std::string CommandFixture(const std::string& name, const std::string& command);

// A fresh path under the build tree for output files (removed first if it exists).
std::string OutputPath(const std::string& name);

// Runs a shell command and returns its standard output; *status gets the exit status when given.
std::string Run(const std::string& command, int* status = nullptr);

// Single-quotes a path for the shell.
std::string Quote(const std::string& text);

// The MD5 of each decoded picture as ffmpeg's framemd5 muxer lists it, in order, for `path` converted
// to `pix_fmt` (an FFmpeg pixel format name), from its first video stream. extra_output_args go after
// the pixel format, before the framemd5 output (e.g. "-vf pp=fd").
std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pix_fmt,
                                   const std::string& extra_output_args = "");
// The index in such a list of the picture with this MD5 (the first, should two be alike), or -1.
int FrameIndexOf(const std::vector<std::string>& md5s, const std::string& md5);

// ffprobe's JSON for the file (-show_format -show_streams).
std::string ProbeJson(const std::string& path);

// True when the FFmpeg the library links has an encoder of that name. A Windows build has none of the
// external ones (libx264, libmp3lame, ...): tests that need one are skipped there.
bool HasEncoder(const char* name);
#define VEXLO_SKIP_WITHOUT_ENCODER(name) \
  if (!::vexlo::test::HasEncoder(name)) GTEST_SKIP() << "this FFmpeg has no encoder " << (name)

// For tests of the vexlo program: it refused the run for want of an encoder this FFmpeg lacks (its .mp4
// default is libx264), so the test cannot reach what it checks.
#define VEXLO_SKIP_IF_TOOL_LACKS_ENCODER(err, name)                                                         \
  if (!::vexlo::test::HasEncoder(name) && (err).find(std::string(name) + ": no such") != std::string::npos) \
  GTEST_SKIP() << "this FFmpeg has no encoder " << (name)

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// The hex MD5 of a block of bytes (for comparing with the oracles' digests).
std::string Md5Hex(const uint8_t* data, size_t size);

}  // namespace vexlo::test
