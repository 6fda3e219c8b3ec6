// What `vexlo encode` and `vexlo transcode` share: their encoding flags, the targets and the encoders chosen
// by the output's extension, the shape of the encoded picture, and the Encoder set-up made of them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace vexlo::tool {

// The flags both commands take: --target, --vcodec, --acodec, --size, --fps, --option (repeatable).
std::vector<FlagSpec> EncodeFlags(std::vector<FlagSpec> more);
// The help paragraphs on targets, encoders by extension, the picture's shape and --option.
void PrintEncodeChoices(std::FILE* out);

// What the command line asks of the encoding; empty texts and zeros mean "choose".
struct EncodeSettings {
  std::string target;
  std::string vcodec, acodec;
  int width = 0, height = 0;
  double fps = 0;
  std::vector<std::pair<std::string, std::string>> options;
};
// Reads and checks the flags; prints the reason and returns kExitUsage when one is wrong.
int ReadEncodeSettings(const char* command, const Args& args, EncodeSettings* settings);

// What the pictures and sound handed to the Encoder look like.
struct SourceFormat {
  bool video = false, audio = false;
  int width = 0, height = 0;
  double display_aspect = 0;  // width ÷ height as shown; 0: square pixels
  double frame_rate = 0;      // 0: unknown
  int sample_rate = 48000, channels = 2;
};

// What ConfigureEncoder chose, for the messages around Open and for the run.
struct EncoderSetup {
  bool video = false, audio = false;
  int width = 0, height = 0;
  double fps = 0;
  std::string vcodec, acodec;  // the names given to the Encoder; for a target, those its preset chooses
  std::string container;       // FFmpeg's short name of the container
  std::string frame_aspect;    // the "frame_aspect_ratio" given, if any
  int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
};

// Chooses encoders, container, size, rate and shape, and sets them on `enc` in the order an Encoder
// needs them. Prints what went wrong and returns kExitUsage for a choice the library refuses and
// kExitFailed for a failure of the library; kExitOk when the Encoder is ready to open.
int ConfigureEncoder(const char* command, Encoder* enc, const std::string& out, const EncodeSettings& settings,
                     const SourceFormat& source, EncoderSetup* setup);

// After Open of the Encoder failed: says why, naming the codecs and the container. Returns kExitFailed.
int EncoderOpenFailure(const char* command, const std::string& out, const EncoderSetup& setup, ResultCode rc);

// After Open: warns when the Encoder's frame differs from the size chosen.
void CheckEncodedSize(const char* command, Encoder* enc, const EncoderSetup& setup);

}  // namespace vexlo::tool
