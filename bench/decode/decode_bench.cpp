// The decode benchmark (not a test). Each row decodes one file through Decode (pictures into a pixel
// type, or the sound alone) and runs the ffmpeg command line twice on the same file with the same thread
// setting: once doing the same work (converting and handing over every picture or block), once at the
// floor (decoding alone, `-f null`). The three runs of a round follow each other, so that a change in
// the machine's load reaches all three alike; each run is a child process of its own, so that its time
// and peak memory are its own. Prints the median rate of each side and the ratios, above 1 when Vexlo is
// faster.
//
// The seek case: random targets on a 1080p H.264 file with a key frame every 10 s, in MKV and MP4,
// through Seek and through the command line's accurate seek ("-ss" before the input) to the same
// targets, with 2 and with automatic threads; prints the median latency of each and how many pictures
// are exactly the command line's.
//
//   vexlo_decode_bench [--runs N] [--dir DIR] [--only decode|seek] [--row TEXT] [--seeks N] [--ffmpeg PROGRAM]
// --row (or --case) keeps the rows whose name contains TEXT ("MJPEG", "I420 auto"). On Windows (under
// wine, say) only the decode rows run: the files must be there already (make_files.sh DIR makes them) and
// PROGRAM is the Windows ffmpeg.exe to compare with.
#if defined(_WIN32)
// First: psapi.h builds on its types.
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

#if defined(_WIN32)
// Runs a program as a process of its own, with its standard output into a pipe when `count` is set: the
// program's output there is its count of pictures or bytes.
Measure RunProgram(const std::vector<std::string>& words, bool count) {
  Measure m;
  std::string command;
  for (const auto& w : words) command += (command.empty() ? "\"" : " \"") + w + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return m;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (count) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  const auto start = Clock::now();
  const BOOL made = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &process);
  CloseHandle(write_end);
  if (!made) {
    CloseHandle(read_end);
    return m;
  }
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
    m.peak_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  m.pictures = count ? std::atol(out.c_str()) : 0;
  m.ok = code == 0;
  return m;
}

constexpr const char* kNullFile = "NUL";
#else
// Runs a program in a child process, with its standard output into a pipe when `count` is set: the
// program's output there is its count of pictures or bytes.
Measure RunProgram(const std::vector<std::string>& words, bool count) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (count) dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  m.pictures = count ? std::atol(out.c_str()) : 0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

constexpr const char* kNullFile = "/dev/null";
#endif

// Decodes the file's pictures into `type` (or, for `sound`, its sound alone) through Decode, in a host
// process of its own.
Measure RunVexlo(const std::string& path, bool sound, vexlo::PixelTypeCode type, bool automatic) {
  std::vector<std::string> words = {VEXLO_BENCH_HOST, path, std::to_string(sound ? 0 : type)};
  if (automatic) words.emplace_back("0");
  return RunProgram(words, true);
}

Measure RunFfmpeg(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return RunProgram(words, false);
}

// One row: Vexlo, the command line doing the same work, and the command line's floor for that work
// (decoding alone, nothing converted or written), on one file with one thread setting.
struct Row {
  std::string name;
  const char* file;
  bool sound;  // sound alone, at 16-bit stereo; else pictures
  vexlo::PixelTypeCode type;
  bool automatic;       // automatic threads on both sides; else 2
  std::string command;  // after the input
  std::string floor;
};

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
  for (int y = 0; y < g_height; ++y)
    av_md5_update(md5, picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], g_width);
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < ch; ++y)
      av_md5_update(md5, picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p], cw);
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
  const std::string text = CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=start_time:format=start_time -of default=nw=1:nk=1 '" +
      path + "'");
  std::istringstream in(text);
  double stream = 0.0, format = 0.0;
  in >> stream >> format;
  return stream - format;
}

// The MD5 of the first picture ffmpeg's accurate seek gives at `target`, and the seconds it took.
std::string FfmpegSeek(const std::string& path, double target, double picture_start, bool automatic, double* seconds) {
  char command[1024];
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -hide_banner -loglevel error %s -ss %.3f -i '%s' -map 0:v:0 -frames:v 1 "
                "-pix_fmt yuv420p -f framemd5 -",
                automatic ? "" : "-threads 2", target + picture_start, path.c_str());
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

vexlo::Decoder* OpenForSeeking(const std::string& path, bool automatic) {
  vexlo::Decoder* d = vexlo::CreateDecoder(path.c_str());
  vexlo::DecodeParams p{};
  p.decodeVideo = 1;
  p.pixelType = vexlo::PixelI420;
  p.videoCallback = &HashPicture;
  d->SetDecodeParams(&p);
  if (automatic) d->SetOption("threads", "0");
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
  std::printf("\n%-16s %-10s %6s %14s %14s %14s %7s %9s\n", "file", "threads", "seeks", "vexlo open ms",
              "vexlo fresh ms", "ffmpeg -ss ms", "ratio", "exact");
  for (const bool automatic : {false, true}) {
    for (const char* file : files) {
      const std::string path = dir + "/" + file;
      vexlo::Decoder* d = OpenForSeeking(path, automatic);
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
        vexlo::Decoder* fresh = OpenForSeeking(path, automatic);
        if (fresh == nullptr || !VexloSeek(fresh, target, &t)) return 1;
        vexlo::FreeDecoder(fresh);
        fresh_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        const std::string fresh_md5 = g_md5;
        const std::string theirs = FfmpegSeek(path, target, picture_start, automatic, &t);
        ffmpeg_s.push_back(t);
        if (ours == theirs && fresh_md5 == theirs) {
          ++exact;
        } else {
          std::fprintf(stderr, "%s: at %.3f the picture differs from the command line's\n", file, target);
        }
      }
      vexlo::FreeDecoder(d);
      const double o = Median(open_s) * 1000.0, f = Median(fresh_s) * 1000.0, c = Median(ffmpeg_s) * 1000.0;
      std::printf("%-16s %-10s %6d %14.1f %14.1f %14.1f %7.3f %6d/%d\n", file, automatic ? "automatic" : "2", count, o,
                  f, c, c / f, exact, count);
      std::fflush(stdout);
    }
  }
  return 0;
}

#endif

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

// The rows: each side's rate (pictures per second, or seconds of sound per second of wall time) as the
// median of the rounds, the ratios Vexlo / command line and Vexlo / floor (above 1: Vexlo is faster), and
// each side's median peak memory. The three runs of a round follow each other, so that a change in the
// machine's load reaches all three alike.
int RunRows(const std::string& dir, int rounds, const std::string& only_row, const std::string& ffmpeg) {
  const std::string base = ffmpeg + " -nostdin -hide_banner -loglevel error ";
  const std::string null_file = kNullFile;
  const std::string null_out = "-f null -";
  std::vector<Row> rows;
  for (const bool automatic : {false, true}) {
    const std::string t = automatic ? " auto" : " 2 thr";
    rows.push_back({"1080p H.264 > BGR24" + t, "hd_h264_aac.mp4", false, vexlo::PixelBGR24, automatic,
                    "-map 0:v:0 -sws_flags bilinear -pix_fmt bgr24 -f rawvideo -y " + null_file,
                    "-map 0:v:0 " + null_out});
    rows.push_back({"1080p H.264 > I420" + t, "hd_h264_aac.mp4", false, vexlo::PixelI420, automatic,
                    "-map 0:v:0 -pix_fmt yuv420p -f rawvideo -y " + null_file, "-map 0:v:0 " + null_out});
    rows.push_back({"720p MJPEG full > I420" + t, "hd_mjpeg.avi", false, vexlo::PixelI420, automatic,
                    "-map 0:v:0 -sws_flags bilinear -pix_fmt yuv420p -f null -", "-map 0:v:0 " + null_out});
    rows.push_back({"720p MJPEG full > BGR24" + t, "hd_mjpeg.avi", false, vexlo::PixelBGR24, automatic,
                    "-map 0:v:0 -sws_flags bilinear -pix_fmt bgr24 -f rawvideo -y " + null_file,
                    "-map 0:v:0 " + null_out});
    rows.push_back({"576p MPEG-2 > I420" + t, "sd_mpeg2_mp2.mpg", false, vexlo::PixelI420, automatic,
                    "-map 0:v:0 -pix_fmt yuv420p -f rawvideo -y " + null_file, "-map 0:v:0 " + null_out});
    rows.push_back({"576p MPEG-2 > BGR24" + t, "sd_mpeg2_mp2.mpg", false, vexlo::PixelBGR24, automatic,
                    "-map 0:v:0 -sws_flags bilinear -pix_fmt bgr24 -f rawvideo -y " + null_file,
                    "-map 0:v:0 " + null_out});
    rows.push_back({"480p MPEG-4 > I420" + t, "sd_mpeg4.avi", false, vexlo::PixelI420, automatic,
                    "-map 0:v:0 -pix_fmt yuv420p -f rawvideo -y " + null_file, "-map 0:v:0 " + null_out});
    rows.push_back({"480p MPEG-4 > BGR24" + t, "sd_mpeg4.avi", false, vexlo::PixelBGR24, automatic,
                    "-map 0:v:0 -sws_flags bilinear -pix_fmt bgr24 -f rawvideo -y " + null_file,
                    "-map 0:v:0 " + null_out});
  }
  for (const char* file : {"sound.flac", "sound_alac.m4a", "sound.wv", "sound.tta"}) {
    rows.push_back({std::string("60 s ") + file + " > s16", file, true, vexlo::PixelI420, false,
                    "-map 0:a:0 -f s16le -ac 2 -y " + null_file, "-map 0:a:0 " + null_out});
  }
  rows.push_back({"start-up, one picture", "one_picture.mp4", false, vexlo::PixelI420, false,
                  "-map 0:v:0 -pix_fmt yuv420p -f rawvideo -y " + null_file, "-map 0:v:0 " + null_out});
  std::printf("%-30s %10s %10s %10s %7s %7s %8s %8s\n", "row", "vexlo", "command", "floor", "v/cmd", "v/floor",
              "vexlo MB", "cmd MB");
  for (const Row& row : rows) {
    if (!only_row.empty() && row.name.find(only_row) == std::string::npos) continue;
    const std::string path = dir + "/" + row.file;
    const std::string threads = row.automatic ? "" : "-threads 2 ";
    std::vector<double> v_s, c_s, f_s, v_mb, c_mb;
    long amount = 0;
    for (int r = 0; r < rounds; ++r) {
      const Measure v = RunVexlo(path, row.sound, row.type, row.automatic);
      const Measure c = RunFfmpeg(base + threads + "-i " + path + " " + row.command);
      const Measure f = RunFfmpeg(base + threads + "-i " + path + " " + row.floor);
      if (!v.ok || !c.ok || !f.ok) {
        std::fprintf(stderr, "%s: a run failed\n", row.name.c_str());
        return 1;
      }
      amount = v.pictures;
      v_s.push_back(v.seconds);
      c_s.push_back(c.seconds);
      f_s.push_back(f.seconds);
      v_mb.push_back(v.peak_kb / 1024.0);
      c_mb.push_back(c.peak_kb / 1024.0);
    }
    // Sound: seconds of 44.1 kHz stereo 16-bit sound.
    const double work = row.sound ? static_cast<double>(amount) / (44100.0 * 4.0) : static_cast<double>(amount);
    const double v = work / MedianOf(v_s), c = work / MedianOf(c_s), f = work / MedianOf(f_s);
    std::printf("%-30s %10.1f %10.1f %10.1f %7.3f %7.3f %8.1f %8.1f\n", row.name.c_str(), v, c, f, v / c, v / f,
                MedianOf(v_mb), MedianOf(c_mb));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int seeks = 50;
  std::string dir = VEXLO_BENCH_DIR;
  std::string only;
  std::string row;
  std::string ffmpeg = "ffmpeg";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
    else if (std::strcmp(argv[i], "--only") == 0) only = argv[++i];
    else if (std::strcmp(argv[i], "--row") == 0 || std::strcmp(argv[i], "--case") == 0) row = argv[++i];
    else if (std::strcmp(argv[i], "--seeks") == 0) seeks = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--ffmpeg") == 0) ffmpeg = argv[++i];
  }
#if defined(_WIN32)
  (void)seeks;
  if (only == "seek") {
    std::fprintf(stderr, "the seek case runs its command line through the POSIX shell only\n");
    return 1;
  }
  return RunRows(dir, rounds, row, ffmpeg);
#else
  const std::string make = std::string("bash ") + VEXLO_BENCH_SCRIPT + " " + dir;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the benchmark files\n");
    return 1;
  }
  if (only == "seek") return RunSeekCase(dir, seeks);
  if (const int rc = RunRows(dir, rounds, row, ffmpeg); rc != 0) return rc;
  return only == "decode" ? 0 : RunSeekCase(dir, seeks);
#endif
}
