// --help and -h, on the program and on each command, anywhere on the command line: the usage goes to
// standard output, the status is 0, and nothing else happens (no file appears, even where the rest of the
// command line would have written one).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/tool_run.h"

namespace {

namespace vt = vexlo::test;

// Starts the tool once per table row in an empty scratch directory and checks its status, both
// output streams and what the directory holds afterwards. The usage is compared as a prefix, so
// the text after its first words can change without touching the table. A second test reads the
// whole help of the two encoding commands and looks for words that must appear somewhere in it.
struct HelpCase {
  const char* name;
  const char* args;
  const char* usage;  // how standard output begins
};
std::ostream& operator<<(std::ostream& os, const HelpCase& c) { return os << c.name; }

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, PrintsTheUsageAndDoesNothingElse) {
  const HelpCase& c = GetParam();
#if defined(_WIN32)
  // Searching backwards from position 0 can match only at the start, so this is a prefix test on
  // the case's name. It catches play and play_short, and would catch a new row whose name begins
  // the same way.
  if (std::string(c.name).rfind("play", 0) == 0) GTEST_SKIP() << "the Windows build has no play command";
#endif
  // Relative names in the table, such as pictures, s.bmp or o.mp4, would land in the tool's
  // working directory, so that is where a stray file has to be looked for. The case's name in the
  // path keeps the cases apart.
  const std::string cwd = vt::ScratchDir(std::string("tool_help_") + c.name);
  const vt::ToolRun r = vt::RunTool(std::string("tool_help_") + c.name, c.args, cwd);
  EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
  EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << c.args << "\n" << r.out;
  EXPECT_EQ(r.err, "") << c.args;
  EXPECT_EQ(vt::Listing(cwd), "") << c.args;
}

// The flag stands before, between and after other arguments, because it must win wherever it is.
// Two rows also pair it with something wrong, a file that is not in the empty directory and the
// flag --bogus: the usage has to come without a complaint about either.
INSTANTIATE_TEST_SUITE_P(
    Table, Help,
    ::testing::Values(HelpCase{"program", "--help", "usage: vexlo [--verbose] COMMAND"},
                      HelpCase{"program_short", "-h", "usage: vexlo [--verbose] COMMAND"},
                      HelpCase{"program_verbose", "--verbose -h", "usage: vexlo [--verbose] COMMAND"},
                      HelpCase{"help_command", "help", "usage: vexlo [--verbose] COMMAND"},
                      HelpCase{"help_of_decode", "help decode", "usage: vexlo decode"},
                      HelpCase{"info", "info --help", "usage: vexlo info"},
                      HelpCase{"info_short", "info missing.mp4 -h", "usage: vexlo info"},
                      HelpCase{"decode", "decode --out pictures --help", "usage: vexlo decode"},
                      HelpCase{"decode_short", "decode -h --out pictures", "usage: vexlo decode"},
                      HelpCase{"seek", "seek 1.5 --out s.bmp --help", "usage: vexlo seek"},
                      HelpCase{"seek_short", "seek -h", "usage: vexlo seek"},
                      HelpCase{"play", "play --headless --help", "usage: vexlo play"},
                      HelpCase{"play_short", "play -h --snapshot w.bmp", "usage: vexlo play"},
                      HelpCase{"encode", "encode o.mp4 --help", "usage: vexlo encode"},
                      HelpCase{"encode_short", "encode o.mp4 --bogus -h", "usage: vexlo encode"},
                      HelpCase{"transcode", "transcode in.mp4 out.mp4 --help", "usage: vexlo transcode"},
                      HelpCase{"transcode_short", "transcode -h", "usage: vexlo transcode"},
                      HelpCase{"convert", "convert --help", "usage: vexlo convert"},
                      HelpCase{"convert_short", "convert --out bars -h", "usage: vexlo convert"}),
    ::testing::PrintToStringParamName());

// The encoding commands' usage tells what a user has to choose from.
TEST(HelpText, EncodingCommandsListTargetsEncodersAndOptions) {
  for (const char* command : {"encode", "transcode"}) {
    const vt::ToolRun r = vt::RunTool(std::string("tool_help_text_") + command, std::string(command) + " --help");
    ASSERT_EQ(r.status, 0);
    // Each word may stand anywhere in the text, so order and layout are free. A missing word is
    // reported without stopping the loop, and one run shows them all.
    for (const char* word : {"pal-dvd", "ntsc-vcd", "film-dvd", "pal-svcd", "pal-dv", "dvd-lowsize", ".mp4", ".webm",
                             "libvpx", ".mp3", "--option name=value", "frame_aspect_ratio"}) {
      EXPECT_NE(r.out.find(word), std::string::npos) << command << " --help lacks " << word << "\n" << r.out;
    }
  }
}

}  // namespace
