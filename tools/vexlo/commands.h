// Subcommands of the vexlo host program. A command file defines its entry point and registers it with
// a static Command object; main() looks the first argument up among the registered commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo.h"

namespace vexlo::tool {

using Args = std::vector<std::string>;  // the arguments after the command's name
using Entry = int (*)(const Args& args);

struct Command {
  Command(const char* name, const char* usage, Entry entry);
};

// The sample clip that ships with the project (used when a command is given no file).
std::string SamplePath();

// A Decoder for `path` that hands out bottom-up BGR24 pictures (a BMP's own pixel array) to on_picture
// and its sound, if any, to on_sound (may be null); *info gets the file's media information. Not yet
// open. Null when no object could be made.
Decoder* CreateBmpDecoder(const std::string& path, VideoCallback on_picture, AudioCallback on_sound,
                          MediaInfo* info);

// Writes a bottom-up BGR24 picture (a BMP's own pixel order) as a 24-bit BMP file.
bool WriteBmp(const std::string& path, const uint8_t* bgr_bottom_up, int width, int height);
// Writes interleaved 16-bit sound as a WAV file.
bool WriteWav(const std::string& path, const std::vector<uint8_t>& samples, int rate, int channels);

// "--name value" lookups over a command's arguments.
bool HasFlag(const Args& args, const std::string& flag);
std::string FlagValue(const Args& args, const std::string& flag, const std::string& fallback = "");
// The arguments that are neither flags nor flag values, given which flags take a value.
Args Positionals(const Args& args, const std::vector<std::string>& flags_with_values);

}  // namespace vexlo::tool
