/*
 * Checks the paths a command reads and writes, turns library results into messages, and writes BMP
 * pictures, 16-bit WAV sound and a progress line on stderr. The path checks run before the real
 * work and print their own reason, so a caller that gets null or false only has to stop. BMP and
 * WAV output share little-endian helpers that ignore write errors; the stream's error flag is read
 * once at the end instead. A WAV file needs Open, then Write, then Finish, since its sizes are
 * known only at the end.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#define VEXLO_ISATTY _isatty
#define VEXLO_GETPID _getpid
#else
#include <unistd.h>
#define VEXLO_ISATTY isatty
#define VEXLO_GETPID getpid
#endif

#include "commands.h"

namespace vexlo::tool {
namespace fs = std::filesystem;

namespace {

// Shifts put the low byte first whatever the host's byte order: 0x1234 is written as 34 12.
void Put16(std::FILE* f, uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Put32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

// Falls back to the current directory when the system does not tell where the program is.
fs::path ExecutableDir() {
#ifdef _WIN32
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A result equal to the buffer size means the path was cut off, so it is not used.
  if (n == 0 || n == MAX_PATH) return fs::path(".");
  return fs::path(std::string(buffer, n)).parent_path();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
#endif
}

// Names the first stream of each kind, such as "video h264, sound aac"; empty when there is
// neither.
std::string StreamCodecs(const MediaInfo& info) {
  std::string out;
  if (info.hasVideo && info.videoCount > 0) out += std::string("video ") + info.video[0].codecName;
  if (info.hasAudio && info.audioCount > 0) {
    out += out.empty() ? "" : ", ";
    out += std::string("sound ") + info.audio[0].codecName;
  }
  return out;
}

}  // namespace

std::string SamplePath() {
  // VEXLO_SAMPLE_FROM_BIN is the data directory relative to the program's directory, the same in the
  // build tree and in an installed tree, so an installed tree can be moved.
  return (ExecutableDir() / VEXLO_SAMPLE_FROM_BIN / "sample.mp4").lexically_normal().string();
}

std::string ResultText(ResultCode rc) {
  const char* text = ResultMessage(rc);
  return text != nullptr ? std::string(text) + " (" + std::to_string(rc) + ")" : "result " + std::to_string(rc);
}

// The file system is asked first, so that common mistakes get a plain reason before a Decoder is
// created. Null means the message has already been printed; otherwise the caller owns the Decoder,
// and info has been filled by it.
DecoderPtr DescribeInput(const char* command, const std::string& path, MediaInfo* info, bool need_media,
                         InputRole role) {
  const std::string what = (role == InputRole::kInput ? "cannot open the input " : "cannot open ") + path + ": ";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    // not_a_directory arises when a plain file stands in the middle of the path, as in a.mp4/b; to
    // the user that is a missing file too.
    const bool missing = !ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    Failure(command, what + (missing ? "no such file" : ec.message()));
    return nullptr;
  }
  if (fs::is_directory(status)) {
    Failure(command, what + "it is a directory, not a media file");
    return nullptr;
  }
  if (fs::is_regular_file(status) && fs::file_size(path, ec) == 0 && !ec) {
    Failure(command, what + "the file is empty");
    return nullptr;
  }
  // Opening for reading is the real test of permission, and errno then supplies the reason.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    Failure(command, what + std::strerror(errno));
    return nullptr;
  }
  DecoderPtr decoder(CreateDecoder(path.c_str()));
  if (!decoder) {
    Failure(command, "out of memory");
    return nullptr;
  }
  const ResultCode rc = decoder->GetMediaInfo(info);
  if (rc == FileOpenError || rc == FormatNotSupported) {
    // The file is there and readable: FFmpeg found no container in it that it could read.
    Failure(command, what + "not a media file");
    return nullptr;
  }
  if (rc != Ok) {
    Failure(command, what + ResultText(rc));
    return nullptr;
  }
  if (need_media && !info->hasMedia) {
    Failure(command, what + "it holds no pictures or sound");
    return nullptr;
  }
  return decoder;
}

int OpenFailure(const char* command, const std::string& path, const MediaInfo& info, ResultCode rc) {
  const std::string codecs = StreamCodecs(info);
  if (rc == CodecUnsupported) {
    return Failure(command, path + ": the library cannot decode its streams (" + codecs + "): " + ResultText(rc));
  }
  return Failure(command, path + ": cannot be opened: " + ResultText(rc) + (codecs.empty() ? "" : " (" + codecs + ")"));
}

// Missing parent directories are created too, and they stay even if a later step fails.
bool PrepareOutputDir(const char* command, const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    Failure(command, "cannot write into " + dir + ": it is not a directory");
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    Failure(command, "cannot write into " + dir + ": " + ec.message());
    return false;
  }
  // Permissions alone do not tell (a read-only mount, or the super-user): try a file.
  const fs::path probe = fs::path(dir) / (".vexlo-write-check-" + std::to_string(VEXLO_GETPID()));
  std::FILE* f = std::fopen(probe.string().c_str(), "wb");
  if (f == nullptr) {
    Failure(command, "cannot write into " + dir + ": " + std::strerror(errno));
    return false;
  }
  std::fclose(f);
  fs::remove(probe, ec);
  return true;
}

// Tries the output by opening it and leaves things as they were: a file made by the test is
// removed again. Unlike PrepareOutputDir, it does not create a missing parent.
bool CheckOutputFile(const char* command, const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    Failure(command, "cannot write " + path + ": it is a directory");
    return false;
  }
  fs::path parent = fs::path(path).parent_path();
  // A bare name such as out.mp4 has an empty parent, which is_directory would not accept.
  if (parent.empty()) parent = ".";
  if (!fs::is_directory(parent, ec)) {
    Failure(command, "cannot write " + path + ": " + parent.string() +
                         (fs::exists(parent, ec) ? " is not a directory" : " does not exist"));
    return false;
  }
  // Must be asked before fopen, which creates the file; the answer also decides whether it is
  // removed below.
  const bool existed = fs::exists(path, ec);
  // Append mode leaves a file that is already there as it is.
  std::FILE* f = std::fopen(path.c_str(), existed ? "ab" : "wb");
  if (f == nullptr) {
    Failure(command, "cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  std::fclose(f);
  if (!existed) fs::remove(path, ec);
  return true;
}

// Asks for BGR24, the pixel layout WriteBmp expects. Sound is decoded only when there is a
// callback to receive it.
void SetBmpDecodeParams(Decoder* decoder, const MediaInfo& info, VideoCallback on_picture, AudioCallback on_sound) {
  DecodeParams params{};
  params.decodeVideo = info.hasVideo;
  params.decodeAudio = info.hasAudio && on_sound != nullptr;
  params.pixelType = PixelBGR24;
  params.videoCallback = on_picture;
  params.audioCallback = on_sound;
  decoder->SetDecodeParams(&params);
}

// The pixels must be height rows of exactly width * 3 bytes with no gaps, the bottom row first;
// the padding is added here.
bool WriteBmp(const std::string& path, const uint8_t* bgr_bottom_up, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t row = static_cast<uint32_t>(width) * 3;
  // A width of 5 gives row = 15 and padded = 16, so one zero byte follows each row.
  const uint32_t padded = (row + 3) & ~3u;  // BMP rows are padded to four bytes
  const uint32_t image = padded * static_cast<uint32_t>(height);
  std::fwrite("BM", 1, 2, f);
  // The pixels start at byte 54, after a 14-byte file header and a 40-byte picture header.
  Put32(f, 54 + image);
  Put32(f, 0);
  Put32(f, 54);
  Put32(f, 40);
  Put32(f, static_cast<uint32_t>(width));
  Put32(f, static_cast<uint32_t>(height));  // positive: bottom-up rows, as the library hands them out
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, image);
  // Pixels per metre across and down, about 72 per inch.
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  const uint8_t pad[3] = {0, 0, 0};
  for (int y = 0; y < height; ++y) {
    std::fwrite(bgr_bottom_up + size_t{row} * static_cast<size_t>(y), 1, row, f);
    std::fwrite(pad, 1, padded - row, f);
  }
  // The error flag stays set once a write fails, so one look covers them all. fclose comes first
  // in the return so that it runs in either case.
  const bool written = std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

namespace {
constexpr uint32_t kWavHeaderBytes = 44;
// The RIFF size field counts everything after its own eight bytes.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);
}  // namespace

// Only closes the file: without Finish, the size fields keep their zeros.
WavWriter::~WavWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::Open(const std::string& path, int sample_rate, int channels) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  data_bytes_ = 0;
  // The two sizes are written as 0 now and put in place by Finish.
  std::fwrite("RIFF", 1, 4, file_);
  Put32(file_, 0);
  std::fwrite("WAVEfmt ", 1, 8, file_);
  Put32(file_, 16);
  Put16(file_, 1);
  Put16(file_, static_cast<uint32_t>(channels));
  Put32(file_, static_cast<uint32_t>(sample_rate));
  // Bytes per second, then bytes per sample frame: 48000 Hz stereo gives 192000 and 4.
  Put32(file_, static_cast<uint32_t>(sample_rate * channels * 2));
  Put16(file_, static_cast<uint32_t>(channels * 2));
  Put16(file_, 16);
  std::fwrite("data", 1, 4, file_);
  Put32(file_, 0);
  return std::ferror(file_) == 0;
}

bool WavWriter::Write(const uint8_t* samples, size_t bytes) {
  // The limit keeps the 32-bit sizes written by Finish from wrapping. A block that would pass it
  // is refused whole.
  if (file_ == nullptr || data_bytes_ + bytes > kWavMaxDataBytes) return false;
  if (std::fwrite(samples, 1, bytes, file_) != bytes) return false;
  data_bytes_ += bytes;
  return true;
}

// Fills in the sizes at bytes 4 and 40, then closes the file even after an error. Clearing file_
// keeps the destructor from closing it again and makes a second call return false.
bool WavWriter::Finish() {
  if (file_ == nullptr) return false;
  bool ok = std::ferror(file_) == 0;
  ok = ok && std::fseek(file_, 4, SEEK_SET) == 0;
  // 1000 bytes of sound give 1036 here and 1000 in the data size.
  if (ok) Put32(file_, static_cast<uint32_t>(data_bytes_ + kWavHeaderBytes - 8));
  ok = ok && std::fseek(file_, 40, SEEK_SET) == 0;
  if (ok) Put32(file_, static_cast<uint32_t>(data_bytes_));
  ok = ok && std::ferror(file_) == 0;
  // fclose stands before ok so that it is never skipped; it also flushes buffered bytes, which can
  // still fail.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

// Descriptor 2 is stderr, where Show writes; when it is redirected, no progress text is printed.
ProgressLine::ProgressLine() : terminal_(VEXLO_ISATTY(2) != 0) {}

void ProgressLine::Show(const char* format, ...) {
  if (!terminal_) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The carriage return goes back over the previous text, and padding to 79 columns wipes what a
  // longer one left.
  std::fprintf(stderr, "\r%-79s", line);
  std::fflush(stderr);
  shown_ = true;
}

// Ends the progress line so that later messages start on a fresh one; does nothing if none is
// showing.
void ProgressLine::Done() {
  if (!shown_) return;
  std::fputc('\n', stderr);
  shown_ = false;
}

}  // namespace vexlo::tool
