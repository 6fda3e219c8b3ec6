// `vexlo decode` writes the sound into its WAV file as it arrives and puts the sizes into the header at
// the end: ffprobe reads the file, its header counts exactly the bytes that follow, and the samples are
// those ffmpeg decodes from the input. The inputs come from sox, flac and mkvmerge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "decoder/decoder_test_util.h"
#include "tools/tool_run.h"

namespace {

namespace vt = vexlo::test;

// Decodes inputs built by shell commands and checks the resulting directory from outside. Each
// table row holds a command that Fill completes with paths; the parameterized test runs it,
// decodes the file into a scratch directory, then checks sound.wav against ffprobe, against its
// own length and against the MD5 of the input's sound, and the number of BMP files against
// ffprobe's frame count. The expected rate and channels are strings because ffprobe's answers are
// compared as text. A separate test names no input, so the tool decodes its sample, and checks the
// spacing that --every gives.
struct SoundCase {
  const char* name;
  const char* file;
  const char* make;  // shell command; {path} is the file to make, {tmp} a scratch name beside it
  const char* rate;
  const char* channels;
  bool pictures;
};
std::ostream& operator<<(std::ostream& os, const SoundCase& c) { return os << c.name; }

// The values go in already quoted, so the table's commands leave the slots bare; a suffix written
// right after one, as in {path}.wav, is joined by the shell to the same word. The search starts
// over after each replacement, so it ends only if no path contains the slot's own text.
std::string Fill(std::string text, const std::string& path) {
  for (const auto& [slot, value] : {std::pair<std::string, std::string>{"{path}", vt::Quote(path)},
                                    std::pair<std::string, std::string>{"{tmp}", vt::Quote(path + ".tmp")}})
    for (size_t at; (at = text.find(slot)) != std::string::npos;) text.replace(at, slot.size(), value);
  return text;
}

// Lowest byte first, as RIFF stores its sizes: the bytes 24 08 01 00 (hex) give 36 + 8 * 256 +
// 65536 = 67620. The top byte is widened to unsigned before its shift, since 128 or more shifted
// by 24 does not fit an int. Nothing checks the range here: the caller makes sure that at + 3 lies
// inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class DecodeCommand : public ::testing::TestWithParam<SoundCase> {};

TEST_P(DecodeCommand, StreamsTheSoundIntoAWavFileFfmpegReadsBack) {
  const SoundCase& c = GetParam();
  const std::string input = vt::OutputPath(std::string("tool_decode_in_") + c.file);
  int status = -1;
  const std::string made = vt::Run(Fill(c.make, input) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string dir = vt::ScratchDir(std::string("tool_decode_") + c.name);
  const vt::ToolRun r = vt::RunTool(std::string("tool_decode_") + c.name,
                                    "decode " + vt::Quote(input) + " --out " + vt::Quote(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string wav = dir + "/sound.wav";
  auto probe = vt::ProbeFlat(wav);
  EXPECT_EQ(probe["streams.stream.0.codec_name"], "pcm_s16le");
  EXPECT_EQ(probe["streams.stream.0.sample_rate"], c.rate);
  EXPECT_EQ(probe["streams.stream.0.channels"], c.channels);
  const std::vector<uint8_t> bytes = vt::ReadFile(wav);
  // The reads at offsets 4 and 40 need a whole 44-byte header, and an empty sound must not pass.
  ASSERT_GT(bytes.size(), 44u);
  // The RIFF size leaves out its own tag and size field, eight bytes; the data size leaves out the
  // whole header. A file of 100044 bytes holds 100036 and 100000.
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8) << "RIFF size";
  EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44) << "data size";
  EXPECT_EQ(vt::SoundMd5(wav), vt::SoundMd5(input));

  // grep -c prints 0 and a newline when nothing matches, hence "0\n" as the expectation for inputs
  // without pictures.
  const std::string bmps = vt::Run("ls " + vt::Quote(dir) + " | grep -c '^picture-.*\\.bmp$'");
  const std::string frames = c.pictures ? vt::Run(
                                              "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                              "stream=nb_read_frames -of default=nw=1:nk=1 " +
                                              vt::Quote(input))
                                        : "0\n";
  EXPECT_EQ(bmps, frames);
}

INSTANTIATE_TEST_SUITE_P(
    OtherMakers, DecodeCommand,
    ::testing::Values(
        SoundCase{"sox_stereo_wav", "tone.wav", "sox -D -n -r 22050 -c 2 -b 16 {path} synth 1.5 sine 440 sine 660",
                  "22050", "2", false},
        SoundCase{"flac_mono", "tone.flac",
                  "sox -D -n -r 8000 -c 1 -b 16 -t wav {tmp} synth 1.2 sine 300 && flac -s -f -o {path} {tmp}", "8000",
                  "1", false},
        SoundCase{"mkvmerge_pictures_and_pcm", "clip.mkv",
                  "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v mpeg4 -f avi "
                  "{tmp} && sox -D -n -r 32000 -c 2 -b 16 {path}.wav synth 1 sine 500 && mkvmerge -q -o {path} {tmp} "
                  "{path}.wav",
                  "32000", "2", true}),
    ::testing::PrintToStringParamName());

TEST(DecodeCommandPictures, EveryWritesOnePictureAtEachStep) {
  const std::string dir = vt::ScratchDir("tool_decode_every");
  const vt::ToolRun r = vt::RunTool("tool_decode_every", "decode --every 1 --out " + vt::Quote(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("3 pictures written", 0), 0u) << r.out;
  // The sample: 3 s at 25 pictures a second, so the pictures at 0, 1 and 2 s.
  for (const char* name : {"picture-000000.bmp", "picture-000025.bmp", "picture-000050.bmp"}) {
    EXPECT_EQ(vt::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + vt::Quote(dir + "/" + name)),
              "320,240\n")
        << name;
  }
  // The loop proves only that three names exist; the count rules out a fourth picture, such as one
  // at the very end.
  EXPECT_EQ(vt::Run("ls " + vt::Quote(dir) + " | grep -c '^picture-'"), "3\n");
}

}  // namespace
