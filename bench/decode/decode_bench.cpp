// The decode benchmark (not a test): each benchmark file decoded through Decode to BGR24 and to I420,
// and the same files through the ffmpeg command line doing the same work with the same thread count,
// in alternating runs. Each run is a child process of its own, so that its time and peak memory are its
// own. Prints pictures per second, the ratio Vexlo/ffmpeg of each case and both peak memories.
//
// The seek case: random targets on a 1080p H.264 file with a key frame every 10 s, in MKV and MP4,
// through Seek and through the command line's accurate seek ("-ss" before the input) to the same
// targets; prints the median latency of each and how many pictures are exactly the command line's.
//
//   vexlo_decode_bench [--runs N] [--dir DIR] [--only decode|seek] [--seeks N] [--case TEXT] [--ffmpeg PROGRAM]
// --case keeps the decode cases whose "file case" line contains TEXT ("hd_h264_aac.mp4 BGR24, 2 threads").
// On Windows (under wine, say) only the decode cases run: the files must be there already (make_files.sh
// DIR makes them), PROGRAM is the Windows ffmpeg.exe to compare with, and each run is a Windows process
// of its own: the benchmark starts itself for Vexlo's runs.
#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vexlo.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace {

using Clock = std::chrono::steady_clock;

struct Measure {
  double seconds = 0.0;
  long peak_kb = 0;
  long pictures = 0;
  bool ok = false;
};

long g_pictures = 0;
bool CountPicture(double, double, vexlo::VFrameData*) {
  ++g_pictures;
  return true;
}

long DecodeHere(const std::string& path, vexlo::PixelTypeCode type, const char* threads) {
  vexlo::Decoder* d = vexlo::CreateDecoder(path.c_str());
  if (d == nullptr) return -1;
  vexlo::DecodeParams p{};
  p.decodeVideo = 1;  // the command line's runs below write pictures only
  p.pixelType = type;
  p.videoCallback = &CountPicture;
  d->SetDecodeParams(&p);
  if (threads != nullptr) d->SetOption("threads", threads);
  g_pictures = 0;
  const vexlo::ResultCode rc = d->Decode();
  vexlo::FreeDecoder(d);
  return rc == vexlo::VideoEndReached ? g_pictures : -1;
}

#if defined(_WIN32)
std::string g_self;  // this program, which runs Vexlo's side as a child: --child FILE TYPE THREADS

// Runs a command line as a process of its own and waits for it; its exit code is its picture count
// (Vexlo's runs) or 0 (ffmpeg's).
Measure RunProcess(std::string command) {
  Measure m;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const auto start = Clock::now();
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return m;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) m.peak_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  m.pictures = static_cast<long>(code);
  m.ok = static_cast<long>(code) >= 0;
  return m;
}

Measure RunVexlo(const std::string& path, vexlo::PixelTypeCode type, const char* threads) {
  return RunProcess("\"" + g_self + "\" --child \"" + path + "\" " + std::to_string(type) + " " + (threads ? threads : "-"));
}

Measure RunFfmpeg(const std::string& command) {
  Measure m = RunProcess(command);
  m.ok = m.ok && m.pictures == 0;
  return m;
}

constexpr const char* kNullFile = "NUL";
#else
// Runs `body` in a child process; it reports its picture count through a pipe.
template <class F>
Measure InChild(F body) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long pictures = body();
    if (write(fds[1], &pictures, sizeof pictures) < 0) _exit(2);
    _exit(pictures >= 0 ? 0 : 1);
  }
  close(fds[1]);
  long pictures = -1;
  if (read(fds[0], &pictures, sizeof pictures) != static_cast<ssize_t>(sizeof pictures)) pictures = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  m.pictures = pictures;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

Measure RunVexlo(const std::string& path, vexlo::PixelTypeCode type, const char* threads) {
  return InChild([&]() -> long { return DecodeHere(path, type, threads); });
}

Measure RunFfmpeg(const std::string& command) {
  return InChild([&]() -> long {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  });
}

constexpr const char* kNullFile = "/dev/null";
#endif

struct Case {
  const char* name;
  vexlo::PixelTypeCode type;
  const char* threads_option;  // the Decoder's "threads" codec option; null keeps its own 2
  std::string ffmpeg;          // with FILE standing for the file
};

std::string WithFile(std::string command, const std::string& path) {
  const auto at = command.find("FILE");
  return command.replace(at, 4, path);
}

#if !defined(_WIN32)
// --- the seek case

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// The same targets every run: a fixed linear congruential sequence over [0, limit).
std::vector<double> SeekTargets(int count, double limit) {
  std::vector<double> targets;
  uint32_t state = 20261223u;
  for (int i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    targets.push_back(static_cast<int>(static_cast<double>(state) / 4294967296.0 * limit * 1000.0) / 1000.0);
  }
  return targets;
}

// The delivered I420 picture packed as the framemd5 muxer hashes it: Y, U and V rows without padding.
int g_width = 0;
int g_height = 0;
std::string g_md5;
bool HashPicture(double, double, vexlo::VFrameData* picture) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int cw = (g_width + 1) / 2, ch = (g_height + 1) / 2;
  for (int y = 0; y < g_height; ++y) av_md5_update(md5, picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], g_width);
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < ch; ++y) av_md5_update(md5, picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p], cw);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  g_md5 = hex;
  return true;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// How far the first picture lies after the container's start. The Decoder's times count from the first
// picture, the command line's "-ss" from the container's start (in this MKV the sound starts 21 ms
// before the pictures), so the command line is given the target plus this.
double PictureStart(const std::string& path) {
  const std::string text = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                         "stream=start_time:format=start_time -of default=nw=1:nk=1 '" + path + "'");
  std::istringstream in(text);
  double stream = 0.0, format = 0.0;
  in >> stream >> format;
  return stream - format;
}

// The MD5 of the first picture ffmpeg's accurate seek gives at `target`, and the seconds it took.
std::string FfmpegSeek(const std::string& path, double target, double picture_start, double* seconds) {
  char command[1024];
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -hide_banner -loglevel error -threads 2 -ss %.3f -i '%s' -map 0:v:0 -frames:v 1 "
                "-pix_fmt yuv420p -f framemd5 -",
                target + picture_start, path.c_str());
  const auto start = Clock::now();
  const std::string text = CommandOutput(command);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::istringstream lines(text);
  std::string md5;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    break;
  }
  return md5;
}

// Seek through a Decoder that is open already (a host stepping through a file), and through one made
// for the target alone (create, open, seek: what the command line does per run).
bool VexloSeek(vexlo::Decoder* d, double target, double* seconds) {
  const auto start = Clock::now();
  g_md5.clear();
  const bool ok = d->Seek(target);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok && !g_md5.empty();
}

vexlo::Decoder* OpenForSeeking(const std::string& path) {
  vexlo::Decoder* d = vexlo::CreateDecoder(path.c_str());
  vexlo::DecodeParams p{};
  p.decodeVideo = 1;
  p.pixelType = vexlo::PixelI420;
  p.videoCallback = &HashPicture;
  d->SetDecodeParams(&p);
  if (d->Open() != vexlo::Ok) {
    vexlo::FreeDecoder(d);
    return nullptr;
  }
  vexlo::MediaInfo info;
  d->GetMediaInfo(&info);
  g_width = info.video[0].width;
  g_height = info.video[0].height;
  return d;
}

int RunSeekCase(const std::string& dir, int count) {
  const char* files[] = {"hd_gop250.mkv", "hd_gop250.mp4"};
  std::printf("\n%-16s %6s %14s %14s %14s %7s %9s\n", "file", "seeks", "vexlo open ms", "vexlo fresh ms",
              "ffmpeg -ss ms", "ratio", "exact");
  for (const char* file : files) {
    const std::string path = dir + "/" + file;
    vexlo::Decoder* d = OpenForSeeking(path);
    if (d == nullptr) {
      std::fprintf(stderr, "%s: cannot open\n", file);
      return 1;
    }
    vexlo::MediaInfo info;
    d->GetMediaInfo(&info);
    const auto targets = SeekTargets(count, info.duration - 0.1);
    const double picture_start = PictureStart(path);
    std::vector<double> open_s, fresh_s, ffmpeg_s;
    int exact = 0;
    for (double target : targets) {
      double t = 0.0;
      if (!VexloSeek(d, target, &t)) {
        std::fprintf(stderr, "%s: seek to %.3f failed\n", file, target);
        return 1;
      }
      open_s.push_back(t);
      const std::string ours = g_md5;
      const auto start = Clock::now();
      vexlo::Decoder* fresh = OpenForSeeking(path);
      if (fresh == nullptr || !VexloSeek(fresh, target, &t)) return 1;
      vexlo::FreeDecoder(fresh);
      fresh_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      const std::string theirs = FfmpegSeek(path, target, picture_start, &t);
      ffmpeg_s.push_back(t);
      if (ours == theirs) {
        ++exact;
      } else {
        std::fprintf(stderr, "%s: at %.3f the picture differs from the command line's\n", file, target);
      }
    }
    vexlo::FreeDecoder(d);
    const double o = Median(open_s) * 1000.0, f = Median(fresh_s) * 1000.0, c = Median(ffmpeg_s) * 1000.0;
    std::printf("%-16s %6d %14.1f %14.1f %14.1f %7.3f %6d/%d\n", file, count, o, f, c, f / c, exact, count);
    std::fflush(stdout);
  }
  return 0;
}

#endif  // the seek case

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return static_cast<int>(DecodeHere(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "-") ? argv[4] : nullptr));
  }
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  g_self = self;
#endif
  int runs = 3;
  int seeks = 50;
  std::string dir = VEXLO_BENCH_DIR;
  std::string only;
  std::string case_filter;
  std::string ffmpeg = "ffmpeg";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
    else if (std::strcmp(argv[i], "--only") == 0) only = argv[++i];
    else if (std::strcmp(argv[i], "--seeks") == 0) seeks = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--case") == 0) case_filter = argv[++i];
    else if (std::strcmp(argv[i], "--ffmpeg") == 0) ffmpeg = argv[++i];
  }
#if defined(_WIN32)
  if (only == "seek") {
    std::fprintf(stderr, "the seek case runs its command line through the POSIX shell only\n");
    return 1;
  }
#else
  const std::string make = std::string("bash ") + VEXLO_BENCH_SCRIPT + " " + dir;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the benchmark files\n");
    return 1;
  }
#endif
  const std::string base = ffmpeg + " -nostdin -hide_banner -loglevel error ";
  const std::string null_file = kNullFile;
  const std::vector<Case> cases = {
      {"BGR24, 2 threads", vexlo::PixelBGR24, nullptr,
       base + "-threads 2 -i FILE -map 0:v:0 -f rawvideo -pix_fmt bgr24 -y " + null_file},
      {"I420, 2 threads (floor: decode only)", vexlo::PixelI420, nullptr,
       base + "-threads 2 -i FILE -map 0:v:0 -f null -"},
      {"BGR24, automatic threads", vexlo::PixelBGR24, "0",
       base + "-i FILE -map 0:v:0 -f rawvideo -pix_fmt bgr24 -y " + null_file},
      {"I420, automatic threads (floor)", vexlo::PixelI420, "0", base + "-i FILE -map 0:v:0 -f null -"},
  };
#if !defined(_WIN32)
  if (only == "seek") return RunSeekCase(dir, seeks);
#endif
  const char* files[] = {"hd_h264_aac.mp4", "sd_mpeg2_mp2.mpg"};
  std::printf("%-22s %-38s %10s %10s %7s %11s %11s\n", "file", "case", "vexlo fps", "ffmpeg fps", "ratio",
              "vexlo MB", "ffmpeg MB");
  for (const char* file : files) {
    const std::string path = dir + "/" + file;
    for (const Case& c : cases) {
      if ((std::string(file) + " " + c.name).find(case_filter) == std::string::npos) continue;
      Measure best_v, best_f;
      for (int r = 0; r < runs; ++r) {
        const Measure v = RunVexlo(path, c.type, c.threads_option);
        const Measure f = RunFfmpeg(WithFile(c.ffmpeg, path));
        if (!v.ok || !f.ok) {
          std::fprintf(stderr, "%s / %s: a run failed\n", file, c.name);
          return 1;
        }
        if (r == 0 || v.seconds < best_v.seconds) best_v = v;
        if (r == 0 || f.seconds < best_f.seconds) best_f = f;
      }
      const double pictures = static_cast<double>(best_v.pictures);
      const double vfps = pictures / best_v.seconds;
      const double ffps = pictures / best_f.seconds;
      std::printf("%-22s %-38s %10.1f %10.1f %7.3f %11.1f %11.1f\n", file, c.name, vfps, ffps, vfps / ffps,
                  best_v.peak_kb / 1024.0, best_f.peak_kb / 1024.0);
      std::fflush(stdout);
    }
  }
#if defined(_WIN32)
  (void)seeks;
  return 0;
#else
  return only == "decode" ? 0 : RunSeekCase(dir, seeks);
#endif
}
