// Subcommands of the vexlo host program. A command file describes its flags, defines its entry point and
// registers both with a static Command object; main() looks the first argument up among the registered
// commands, prints the usage for --help, and parses the arguments strictly before the entry runs.
//
// Exit codes: 0 success, 1 the work failed, 2 the command line was wrong (nothing was done).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexlo.h"

namespace vexlo::tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// What a flag's value must look like; the parser refuses anything else before the command runs.
enum class ValueKind {
  kSwitch,  // no value
  kText,    // any text
  kNumber,  // a decimal number (finite)
  kSize,    // WIDTHxHEIGHT, both positive
  kRate,    // a positive number or a fraction N/D
  kOption,  // name=value, repeatable
};

struct FlagSpec {
  const char* name;  // "--every"
  ValueKind kind;
};

// The parsed command line of one command: its positional arguments and the values of its flags.
class Args {
 public:
  std::vector<std::string> positionals;

  bool Has(const std::string& flag) const { return values_.count(flag) != 0; }
  // The value of a flag that takes one; `fallback` when it was not given.
  std::string Text(const std::string& flag, const std::string& fallback = "") const;
  // Only for flags of kind kNumber or kRate, which the parser has checked.
  double Number(const std::string& flag, double fallback) const;
  // Only for flags of kind kSize.
  void Size(const std::string& flag, int* width, int* height) const;
  // Every value of a repeatable flag, in command-line order.
  std::vector<std::string> All(const std::string& flag) const;

  void Add(const std::string& flag, const std::string& value) { values_[flag].push_back(value); }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

using Entry = int (*)(const Args& args);
// Prints the command's usage, flags and notes; the first line is "usage: vexlo NAME ...".
using HelpPrinter = void (*)(std::FILE* out);

struct Command {
  Command(const char* name, const char* summary, std::vector<FlagSpec> flags, HelpPrinter help, Entry entry);
};

// Fills *out from a command's arguments; false with *error naming the offending argument.
bool ParseArgs(const std::vector<FlagSpec>& flags, const std::vector<std::string>& argv, Args* out, std::string* error);

// Prints "vexlo COMMAND: MESSAGE" on one line to standard error and returns the usage exit code.
int UsageError(const char* command, const std::string& message);
// Prints "vexlo COMMAND: MESSAGE" on one line to standard error and returns the failure exit code.
int Failure(const char* command, const std::string& message);

// Parses text as a whole: a finite decimal number, WIDTHxHEIGHT, or a rate (number or N/D).
bool ParseNumber(const std::string& text, double* value);
bool ParseSize(const std::string& text, int* width, int* height);
bool ParseRate(const std::string& text, double* value);

// The sample clip that ships with the program: share/vexlo/sample.mp4 beside the program's own directory
// (the build tree is laid out the same way).
std::string SamplePath();

// Objects of the library, handed back to their Free export when they go out of scope.
struct DecoderFree {
  void operator()(Decoder* d) const noexcept { FreeDecoder(d); }
};
struct EncoderFree {
  void operator()(Encoder* e) const noexcept { FreeEncoder(e); }
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderFree>;
using EncoderPtr = std::unique_ptr<Encoder, EncoderFree>;

// A result code's fixed text, or the number alone for the Decoder's own codes, which have none.
std::string ResultText(ResultCode rc);

// A Decoder for an input file, after the path has been checked, with the file's media information in
// *info. When the path is not a readable, non-empty file, or the library cannot make sense of it, prints
// "cannot open [the input ]PATH: " and why ("no such file", "is a directory", "is empty", "not a media
// file") and returns null. With `need_media`, a file that holds neither pictures nor sound is refused too.
enum class InputRole { kFile, kInput };
DecoderPtr DescribeInput(const char* command, const std::string& path, MediaInfo* info, bool need_media = true,
                         InputRole role = InputRole::kFile);
// Says why Open of a described input failed, naming the streams' codecs.
int OpenFailure(const char* command, const std::string& path, const MediaInfo& info, ResultCode rc);

// Makes `dir` if need be and checks that files can be written into it; prints why not and returns false.
bool PrepareOutputDir(const char* command, const std::string& dir);
// Checks that a file can be made at `path` (its directory exists and takes new files, and the path is
// not a directory); prints why not and returns false. Leaves nothing behind.
bool CheckOutputFile(const char* command, const std::string& path);

// Sets up a Decoder so that it hands out bottom-up BGR24 pictures (a BMP's own pixel array) to
// on_picture and its sound, if any, to on_sound (may be null).
void SetBmpDecodeParams(Decoder* decoder, const MediaInfo& info, VideoCallback on_picture, AudioCallback on_sound);

// Writes a bottom-up BGR24 picture (a BMP's own pixel order) as a 24-bit BMP file.
bool WriteBmp(const std::string& path, const uint8_t* bgr_bottom_up, int width, int height);

// A 16-bit PCM WAV file written as the sound arrives; Finish puts the sizes into its header.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  bool Open(const std::string& path, int sample_rate, int channels);
  bool IsOpen() const { return file_ != nullptr; }
  // False when the bytes could not be written, or when they would take the file past what a WAV header
  // can count (4 GiB).
  bool Write(const uint8_t* samples, size_t bytes);
  bool Finish();
  uint64_t data_bytes() const { return data_bytes_; }

 private:
  std::FILE* file_ = nullptr;
  uint64_t data_bytes_ = 0;
};

// A progress line on standard error, redrawn in place; shown only when standard error is a terminal.
class ProgressLine {
 public:
  ProgressLine();
  void Show(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends the line if one was shown.
  void Done();

 private:
  bool terminal_;
  bool shown_ = false;
};

}  // namespace vexlo::tool
