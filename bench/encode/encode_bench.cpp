// The Encoder against the ffmpeg command line: the same 500 pictures of 720 x 576 I420 and matching
// 48 kHz stereo sound, read from the same raw files, encoded with the same settings and thread count:
// as a DVD ("pal-dvd"), as H.264 with AAC in MP4, and scaled to a video CD ("pal-vcd") and a super video
// CD ("pal-svcd") with their sound resampled to 44.1 kHz. Each run is a child process, so that wall
// time and peak memory (the child's maximum resident size) are measured alike; the runs alternate.
//
//   bench_encode [--rounds N] [--dir DIR] [--only pal-dvd|libx264|pal-vcd|pal-svcd] [--verbose]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexlo.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kPictures = 500, kRate = 48000;
constexpr double kFps = 25;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// A moving pattern with some detail, so that the encoders have work to do.
void Pattern(std::vector<uint8_t>& p, int n) {
  uint8_t* y = p.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + kWidth * kHeight / 4;
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c)
      y[r * kWidth + c] = static_cast<uint8_t>(128 + 60 * std::sin((c + 3 * n) / 23.0) * std::cos((r - 2 * n) / 17.0) +
                                               ((c * 7 + r * 13 + n) & 15));
  for (int r = 0; r < kHeight / 2; ++r)
    for (int c = 0; c < kWidth / 2; ++c) {
      u[r * kWidth / 2 + c] = static_cast<uint8_t>(128 + 40 * std::sin((r + n) / 31.0));
      v[r * kWidth / 2 + c] = static_cast<uint8_t>(128 + 40 * std::cos((c - n) / 29.0));
    }
}

bool WriteInputs(const std::string& video, const std::string& audio) {
  std::FILE* f = std::fopen(video.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<uint8_t> p(kPictureBytes);
  for (int i = 0; i < kPictures; ++i) {
    Pattern(p, i);
    std::fwrite(p.data(), 1, p.size(), f);
  }
  std::fclose(f);
  f = std::fopen(audio.c_str(), "wb");
  if (f == nullptr) return false;
  const int frames = static_cast<int>(kPictures / kFps * kRate);
  for (int i = 0; i < frames; ++i) {
    const int16_t l = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    const int16_t r = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660.0 * i / kRate));
    std::fwrite(&l, 2, 1, f);
    std::fwrite(&r, 2, 1, f);
  }
  return std::fclose(f) == 0;
}

struct Setup {
  const char* name;
  const char* file;
  const char* vcodec;  // chosen before the preset, which may choose again
  const char* acodec;  // null: the preset's
  const char* preset;  // null: none
  int width, height;   // of the encoded pictures; the Encoder's fitter scales the input to them
  int sample_rate, audio_bit_rate;
  const char* ffmpeg_args;  // after the two raw inputs
};

// The command line gets the values the Encoder sets itself: rate-control defaults, the quantiser
// difference and, for MPEG-1 and MPEG-2, the initial buffer occupancy (three quarters of the buffer;
// libx264's own default is not 0, so the Encoder leaves it), and the Encoder's scaler (bilinear) where
// the disc's picture size needs one.
const Setup kSetups[] = {
    {"pal-dvd", "out.vob", "mpeg2video", nullptr, "pal-dvd", 720, 576, 48000, 448000,
     "-target pal-dvd -qdiff 3 -rc_init_occupancy 1376256 -threads 2"},
    {"libx264", "out.mp4", "libx264", "aac", nullptr, 720, 576, 48000, 128000,
     "-c:v libx264 -b:v 2000000 -maxrate 2000000 -minrate 2000000 -bufsize 2000000 -qmin 2 -qmax 51 -qdiff 3 "
     "-c:a aac -b:a 128000 -threads 2"},
    {"pal-vcd", "out-vcd.mpg", "mpeg1video", nullptr, "pal-vcd", 352, 288, 44100, 224000,
     "-target pal-vcd -qdiff 3 -rc_init_occupancy 245760 -sws_flags bilinear -threads 2"},
    {"pal-svcd", "out-svcd.mpg", "mpeg2video", nullptr, "pal-svcd", 480, 576, 44100, 224000,
     "-target pal-svcd -qdiff 3 -rc_init_occupancy 1376256 -sws_flags bilinear -threads 2"},
};

// Reads the raw pictures on a thread of its own into a small ring, as ffmpeg reads its inputs on threads
// of their own: the encoding thread then spends its time in the Encoder, not in the file.
class PictureReader {
 public:
  explicit PictureReader(std::FILE* f) : file_(f), slots_(kSlots, std::vector<uint8_t>(kPictureBytes)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PictureReader() { thread_.join(); }
  // The i-th picture, once read; null when the file ended early.
  const uint8_t* Get(int i) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return read_ > i || failed_; });
    return read_ > i ? slots_[static_cast<size_t>(i % kSlots)].data() : nullptr;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    cv_.notify_all();
  }

 private:
  static constexpr int kSlots = 8;
  void Run() {
    for (int i = 0; i < kPictures; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return read_ - released_ < kSlots; });
      }
      auto& slot = slots_[static_cast<size_t>(i % kSlots)];
      const bool ok = std::fread(slot.data(), 1, slot.size(), file_) == slot.size();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) {
        failed_ = true;
        cv_.notify_all();
        return;
      }
      ++read_;
      cv_.notify_all();
    }
  }
  std::FILE* file_;
  std::vector<std::vector<uint8_t>> slots_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int read_ = 0, released_ = 0;
  bool failed_ = false;
  std::thread thread_;
};

// The Vexlo side, in the child: the same raw files through the Encoder.
int EncodeWithVexlo(const Setup& s, const std::string& dir) {
  std::FILE* vf = std::fopen((dir + "/in.yuv").c_str(), "rb");
  std::FILE* af = std::fopen((dir + "/in.s16").c_str(), "rb");
  if (vf == nullptr || af == nullptr) return 1;
  std::vector<int16_t> sound(static_cast<size_t>(kPictures / kFps * kRate) * 2);
  if (std::fread(sound.data(), 2, sound.size(), af) != sound.size()) return 1;
  vexlo::Encoder* enc = vexlo::CreateEncoder((dir + "/vexlo-" + s.file).c_str());
  if (enc == nullptr) return 1;
  enc->SetVideoCodec(s.vcodec);
  if (s.acodec != nullptr) enc->SetAudioCodec(s.acodec);
  if (enc->SetVideoParams(s.width, s.height, 2000000, kFps, kWidth, kHeight, vexlo::PixelI420, 0, 0, 0, 0, 0, 0, 0,
                          0) != vexlo::Ok) {
    return 1;
  }
  if (s.preset != nullptr && enc->SetOption("target_format", s.preset) != vexlo::Ok) return 1;
  if (enc->SetAudioParams(s.sample_rate, 2, s.audio_bit_rate, kRate, 2) != vexlo::Ok) return 1;
  if (enc->Open() != vexlo::Ok) return 1;
  int status = 0;
  {
    PictureReader reader(vf);
    int64_t sent = 0;
    for (int i = 0; i < kPictures; ++i) {
      const uint8_t* picture = reader.Get(i);
      if (picture == nullptr) {
        status = 1;
        break;
      }
      enc->AddVideoBuffer(const_cast<uint8_t*>(picture), i / kFps);
      reader.Release();
      const int64_t until = std::llround((i + 1) / kFps * kRate);
      enc->AddAudio(sound.data() + 2 * sent, static_cast<int32_t>((until - sent) * 4), 0, 0);
      sent = until;
    }
  }
  enc->Close();
  vexlo::FreeEncoder(enc);
  std::fclose(vf);
  std::fclose(af);
  return status;
}

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

template <class F>
Measure InChild(F&& body) {
  Measure m;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) _exit(body());
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.peak_kb = usage.ru_maxrss;
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool verbose = false;
  std::string only;
  std::string dir = "encode-bench";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
  std::printf("writing %d pictures of %dx%d and %.0f s of 48 kHz stereo into %s\n", kPictures, kWidth, kHeight,
              kPictures / kFps, dir.c_str());
  if (!WriteInputs(dir + "/in.yuv", dir + "/in.s16")) return 1;

  std::printf("%-8s %9s %9s %7s %11s %11s %9s %10s %10s\n", "setup", "vexlo s", "ffmpeg s", "ratio", "vexlo cpu s",
              "ffmpeg cpu s", "cpu ratio", "vexlo MB", "ffmpeg MB");
  int failures = 0;
  for (const Setup& s : kSetups) {
    if (!only.empty() && only != s.name) continue;
    std::vector<double> ours, theirs, our_cpu, their_cpu;
    long our_peak = 0, their_peak = 0;
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 25 -i '" + dir +
                                "/in.yuv' -f s16le -ar 48000 -ac 2 -i '" + dir + "/in.s16' " + s.ffmpeg_args + " '" +
                                dir + "/ffmpeg-" + s.file + "'";
    for (int r = 0; r < rounds; ++r) {
      // Alternating, so that a slow spell of the machine falls on both.
      const Measure a = InChild([&] {
        // FFmpeg's own notices would only slow the child down.
        std::freopen("/dev/null", "w", stderr);
        return EncodeWithVexlo(s, dir);
      });
      const Measure b = InChild([&] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
      });
      if (!a.ok || !b.ok) {
        std::printf("%s: run failed (vexlo %d, ffmpeg %d)\n", s.name, a.ok, b.ok);
        ++failures;
        break;
      }
      if (verbose) std::printf("  %s round %d: vexlo %.3f s, ffmpeg %.3f s\n", s.name, r, a.seconds, b.seconds);
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      our_cpu.push_back(a.cpu_seconds);
      their_cpu.push_back(b.cpu_seconds);
      our_peak = std::max(our_peak, a.peak_kb);
      their_peak = std::max(their_peak, b.peak_kb);
    }
    if (ours.empty()) continue;
    const double o = Median(ours), t = Median(theirs), oc = Median(our_cpu), tc = Median(their_cpu);
    std::printf("%-8s %9.3f %9.3f %7.3f %11.3f %11.3f %9.3f %10.1f %10.1f\n", s.name, o, t, o / t, oc, tc, oc / tc,
                our_peak / 1024.0, their_peak / 1024.0);
  }
  return failures == 0 ? 0 : 1;
}
