// The decode benchmark (not a test): each benchmark file decoded through Decode to BGR24 and to I420,
// and the same files through the ffmpeg command line doing the same work with the same thread count,
// in alternating runs. Each run is a child process of its own, so that its time and peak memory are its
// own. Prints pictures per second, the ratio Vexlo/ffmpeg of each case and both peak memories.
//
//   vexlo_decode_bench [--runs N] [--dir DIR] [--ffmpeg PROGRAM] [--only TEXT]
// --only keeps the cases whose "file case" line contains TEXT ("hd_h264_aac.mp4 BGR24, 2 threads").
// On Windows (under wine, say) the files must be there already (make_files.sh DIR makes them), PROGRAM
// is the Windows ffmpeg.exe to compare with, and each run is a Windows process of its own: the
// benchmark starts itself for Vexlo's runs.
#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vexlo.h"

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
  std::string dir = VEXLO_BENCH_DIR;
  std::string ffmpeg = "ffmpeg";
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
    else if (std::strcmp(argv[i], "--ffmpeg") == 0) ffmpeg = argv[++i];
    else if (std::strcmp(argv[i], "--only") == 0) only = argv[++i];
  }
#if !defined(_WIN32)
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
  const char* files[] = {"hd_h264_aac.mp4", "sd_mpeg2_mp2.mpg"};
  std::printf("%-22s %-38s %10s %10s %7s %11s %11s\n", "file", "case", "vexlo fps", "ffmpeg fps", "ratio",
              "vexlo MB", "ffmpeg MB");
  for (const char* file : files) {
    const std::string path = dir + "/" + file;
    for (const Case& c : cases) {
      if ((std::string(file) + " " + c.name).find(only) == std::string::npos) continue;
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
  return 0;
}
