// The host program's command lines as a user gets them wrong: each stops with its exit status (2 for a
// wrong command line, 1 for work that could not be done) and a message that names the argument or the
// file and says what is wrong with it, and none leaves a file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "tools/tool_run.h"

namespace {

namespace vt = vexlo::test;

// Runs the tool on wrong command lines and unusable files, one table row per mistake, and checks
// the status, the last line of standard error and that the output directory stays empty. The
// arguments and the expected message share the same placeholders, and Fill is called on both with
// the same two directories, so a path reads alike on either side. Inputs and outputs get separate
// scratch directories; otherwise the input files would spoil the check for leftovers. A second
// test runs encodes that succeed and looks at how much FFmpeg says at each log setting.
struct MessageCase {
  const char* name;
  const char* args;  // {media} {video} {sound} {text} {empty} {dir} {missing} {out} stand for paths
  int status;
  const char* message;  // how the last line of standard error begins, with the same placeholders
};
std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

// Each case gets input files of its own: cases run at once, and one must not rewrite another's.
std::string Fill(std::string text, const std::string& files, const std::string& out) {
  // The three media files come from the fixture cache under fixed names; the text file, the empty
  // file and the directory are made in the case's own directory.
  const std::string media = vt::Fixture("tool_msg.mp4",
                                        "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i "
                                        "sine=duration=1 -c:v libx264 -c:a aac -ac 2");
  // Pictures without sound, ten of them (0.4 s at 25 a second): transcoding this to .mp3 is the
  // case with nothing to write. The sound-only file below serves the opposite case, a seek without
  // pictures.
  const std::string video = vt::Fixture("tool_msg_video.avi",
                                        "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4");
  const std::string sound = vt::Fixture("tool_msg_sound.mp3", "-f lavfi -i sine=duration=0.5 -c:a libmp3lame");
  // Fill runs twice per case, so this has to bear repeating: mkdir -p accepts a directory that
  // exists, and the redirections write the same contents again. The colon command prints nothing,
  // which makes empty.mp4 zero bytes long.
  vt::Run("mkdir -p " + vt::Quote(files + "/a-directory") + " && printf 'just some words\\nof text\\n' > " +
          vt::Quote(files + "/notes.txt") + " && : > " + vt::Quote(files + "/empty.mp4"));
  // The paths go in unquoted, because the same text is compared with the tool's message, which
  // shows them plain. They are also pasted into a command line, so the scratch and fixture paths
  // must hold no spaces or other characters special to the shell. {missing} is only a name;
  // nothing creates it.
  const std::pair<const char*, std::string> slots[] = {{"{media}", media},
                                                       {"{video}", video},
                                                       {"{sound}", sound},
                                                       {"{text}", files + "/notes.txt"},
                                                       {"{empty}", files + "/empty.mp4"},
                                                       {"{dir}", files + "/a-directory"},
                                                       {"{missing}", files + "/no-such-file.mp4"},
                                                       {"{out}", out}};
  // A slot may occur more than once, as in "info {media} {media}", so each is replaced until none
  // is left. That ends only because no path contains its own slot.
  for (const auto& [slot, path] : slots)
    for (size_t at; (at = text.find(slot)) != std::string::npos;) text.replace(at, std::strlen(slot), path);
  return text;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, StopWithTheirStatusAndSayWhy) {
  const MessageCase& c = GetParam();
#if defined(_WIN32)
  // This looks at the command line and not at the case's name, since the row that runs play is
  // called empty_file. The space after the word keeps a longer command name from matching.
  if (std::string(c.args).rfind("play ", 0) == 0) GTEST_SKIP() << "the Windows build has no play command";
#endif
  const std::string files = vt::ScratchDir(std::string("tool_msg_files_") + c.name);
  const std::string out = vt::ScratchDir(std::string("tool_msg_out_") + c.name);
  const std::string args = Fill(c.args, files, out);
  const vt::ToolRun r = vt::RunTool(std::string("tool_msg_") + c.name, args);
  VEXLO_SKIP_IF_TOOL_LACKS_ENCODER(r.err, "libx264");
  EXPECT_EQ(r.status, c.status) << args << "\n" << r.err;
  const auto lines = r.ErrLines();
  // Stops here when nothing was printed, since back() on an empty list is undefined.
  ASSERT_FALSE(lines.empty()) << args;
  // Only the last line is compared, as FFmpeg or the library may write lines of their own before
  // it when a file is at fault. It has to begin with the expected text and may go on: "--seconds
  // -1: wants" leaves the rest of the wording free.
  EXPECT_EQ(lines.back().rfind(Fill(c.message, files, out), 0), 0u) << args << "\n" << r.err;
  // A wrong command line is told in one line, before FFmpeg or the library says anything.
  if (c.status == 2 && std::string(c.name) != "no_command") {
    // The case no_command is exempt, as the line it expects, "Exit status: 0 done", closes a
    // longer text.
    EXPECT_EQ(lines.size(), 1u) << r.err;
  }
  EXPECT_EQ(r.out, "") << args;
  // This matters most for rows that fail late, such as o.webm refused in the Encoder's Open: a
  // file begun before the refusal must be gone again.
  EXPECT_EQ(vt::Listing(out), "") << args;
}

// Neighbouring rows pin down distinctions that are easy to lose. In "--out --every 1" the word
// --every must not be taken as the value of --out, while in "--seconds -1" the -1 must be taken as
// a value and then refused for its range. A rate of 30 is not accepted as NTSC's 30000/1001, about
// 29.97. An option nobody knows, a known one with an unusable value and one the Encoder refuses
// each have a message of their own. {text}/pictures cannot be created because its parent is an
// ordinary file.
INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        // The command line.
        MessageCase{"no_command", "", 2, "Exit status: 0 done"},
        MessageCase{"unknown_command", "frobnicate", 2, "vexlo: unknown command frobnicate"},
        MessageCase{"unknown_program_flag", "--bogus info", 2, "vexlo: unknown flag --bogus"},
        MessageCase{"unknown_flag", "decode {media} --bogus", 2, "vexlo decode: unknown flag --bogus"},
        MessageCase{"missing_value", "decode {media} --out", 2, "vexlo decode: --out wants a value"},
        MessageCase{"flag_for_value", "decode {media} --out --every 1", 2, "vexlo decode: --out wants a value"},
        MessageCase{"not_a_number", "decode {media} --every abc", 2, "vexlo decode: --every abc: not a number"},
        MessageCase{"not_seconds", "decode {media} --every 0", 2, "vexlo decode: --every 0: wants a number"},
        MessageCase{"range_backwards", "decode {media} --from 2 --to 1", 2, "vexlo decode: --to 1: wants a time"},
        MessageCase{"given_twice", "decode {media} --every 1 --every 2", 2, "vexlo decode: --every is given twice"},
        MessageCase{"switch_with_value", "info {media} --json=1", 2, "vexlo info: --json takes no value"},
        MessageCase{"extra_file", "info {media} {media}", 2, "vexlo info: unexpected argument {media}"},
        MessageCase{"seek_no_time", "seek", 2, "vexlo seek: which time?"},
        MessageCase{"seek_time_not_a_number", "seek {media} abc", 2, "vexlo seek: abc: not a number of seconds"},
        MessageCase{"seek_output_positional", "seek {media} 2 {out}/x.bmp", 2,
                    "vexlo seek: unexpected argument {out}/x.bmp (the picture's file goes after --out)"},
        MessageCase{"bad_size", "convert --out {out}/c --size 0x5", 2, "vexlo convert: --size 0x5: not a size"},
        MessageCase{"odd_size", "encode {out}/o.mp4 --size 641x361", 2,
                    "vexlo encode: --size 641x361: the encoded pictures have even sizes (such as 640x360)"},
        MessageCase{"bad_rate", "encode {out}/o.mp4 --fps 0", 2, "vexlo encode: --fps 0: not a positive rate"},
        MessageCase{"bad_seconds", "encode {out}/o.mp4 --seconds -1", 2, "vexlo encode: --seconds -1: wants"},
        MessageCase{"no_output", "encode", 2, "vexlo encode: give the output file"},
        MessageCase{"one_file", "transcode {media}", 2, "vexlo transcode: give an input and an output file"},
        MessageCase{"unknown_target", "encode {out}/o.mpg --target pal-laserdisc", 2,
                    "vexlo encode: --target pal-laserdisc: no such target"},
        MessageCase{"norm_unknown", "encode {out}/o.mpg --target dvd --fps 30", 2,
                    "vexlo encode: --target dvd: the norm cannot be told from 30.000 pictures a second"},
        MessageCase{"codec_with_target", "encode {out}/o.mpg --target pal-dvd --vcodec mpeg4", 2,
                    "vexlo encode: --vcodec cannot go with --target pal-dvd"},
        MessageCase{"unknown_encoder", "encode {out}/o.mp4 --vcodec nonesuch", 2,
                    "vexlo encode: --vcodec nonesuch: no such video encoder"},
        MessageCase{"unknown_extension", "encode {out}/o.xyz", 2,
                    "vexlo encode: {out}/o.xyz: no container is known for the extension .xyz"},
        MessageCase{"option_without_value", "encode {out}/o.mp4 --option novalue", 2,
                    "vexlo encode: --option novalue: wants name=value"},
        MessageCase{"unknown_option", "encode {out}/o.mp4 --option frobnicate=1", 2,
                    "vexlo encode: --option frobnicate=1: no codec, container or Encoder option frobnicate"},
        MessageCase{"option_bad_value", "encode {out}/o.mp4 --option b=lots", 2,
                    "vexlo encode: --option b=lots: no codec, container or Encoder option b takes this value"},
        MessageCase{"option_refused", "encode {out}/o.mp4 --option video_qdiff=40", 2,
                    "vexlo encode: --option video_qdiff=40: refused by the Encoder"},
        MessageCase{"nothing_to_write", "transcode {video} {out}/o.mp3", 2,
                    "vexlo transcode: {out}/o.mp3: nothing to write"},
        // The files.
        MessageCase{"missing_file", "info {missing}", 1, "vexlo info: cannot open {missing}: no such file"},
        MessageCase{"directory", "decode {dir} --out {out}/d", 1,
                    "vexlo decode: cannot open {dir}: it is a directory, not a media file"},
        MessageCase{"text_file", "seek {text} 1 --out {out}/s.bmp", 1,
                    "vexlo seek: cannot open {text}: not a media file"},
        MessageCase{"empty_file", "play {empty} --headless", 1, "vexlo play: cannot open {empty}: the file is empty"},
        MessageCase{"transcode_missing_input", "transcode {missing} {out}/o.mp4", 1,
                    "vexlo transcode: cannot open the input {missing}: no such file"},
        MessageCase{"no_pictures_to_seek", "seek {sound} 0.2 --out {out}/s.bmp", 1,
                    "vexlo seek: {sound} holds no pictures to seek to"},
        // The outputs, reported before any decoding.
        MessageCase{"directory_under_a_file", "decode {media} --out {text}/pictures", 1,
                    "vexlo decode: cannot write into {text}/pictures"},
        // sysfs takes no new files, not even from the super-user.
        MessageCase{"unwritable_directory", "decode {media} --out /sys/vexlo-test", 1,
                    "vexlo decode: cannot write into /sys/vexlo-test"},
        MessageCase{"unwritable_file", "seek {media} 0.2 --out /sys/vexlo-test.bmp", 1,
                    "vexlo seek: cannot write /sys/vexlo-test.bmp"},
        MessageCase{"output_is_a_directory", "transcode {media} {dir}", 1,
                    "vexlo transcode: cannot write {dir}: it is a directory"},
        // The Encoder's Open, when the container refuses the encoder.
        MessageCase{"refused_video", "encode {out}/o.webm --vcodec mpeg4 --acodec mp2 --seconds 0.2", 1,
                    "vexlo encode: {out}/o.webm: the webm container does not take mpeg4 video"},
        MessageCase{"refused_sound", "transcode {media} {out}/o.mp4 --acodec pcm_s16le", 1,
                    "vexlo transcode: {out}/o.mp4: the mp4 container does not take pcm_s16le sound"}),
    ::testing::PrintToStringParamName());

}  // namespace

namespace {

// FFmpeg's informational lines (libx264's statistics, say) stay out of the terminal unless --verbose
// asks for them; a host asking for FFmpeg's codec debug output still gets the debug level.
TEST(Quiet, FfmpegSaysOnlyWarningsAndErrorsUnlessAsked) {
  struct Case {
    const char* name;
    const char* flags;
    const char* expected;  // a text standard error must hold; null: standard error is empty
  };
  // "[libx264 @ " is the fixed part of FFmpeg's log prefix; the address that follows differs from
  // run to run. The whitelist line is one FFmpeg logs at debug level, so finding it shows that the
  // level went that far and not merely to informational messages.
  for (const Case& c : {Case{"quiet", "", nullptr}, Case{"verbose", "--verbose", "[libx264 @ "},
                        Case{"debug", "--option debug=pict", "Setting default whitelist"}}) {
    const std::string out = vt::OutputPath(std::string("tool_quiet_") + c.name + ".mp4");
    // The flags are appended without quotes, so that "--option debug=pict" reaches the tool as two
    // arguments and the empty string as none.
    const vt::ToolRun r = vt::RunTool(std::string("tool_quiet_") + c.name,
                                      "encode " + vt::Quote(out) + " --seconds 0.2 " + c.flags);
    VEXLO_SKIP_IF_TOOL_LACKS_ENCODER(r.err, "libx264");
    // The encode has to succeed first, as silence from a run that failed would prove nothing about
    // the log level.
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    if (c.expected == nullptr) {
      // Nothing at all may appear, so even a single FFmpeg warning during this short encode fails
      // the case.
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

}  // namespace
