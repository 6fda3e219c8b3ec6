#include "support/fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

std::string Dir() {
  const std::string dir = VEXLO_FIXTURE_DIR;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

void Remove(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A name no other test process uses at the same time (process id, then a counter).
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  return std::to_string(pid) + "-" + std::to_string(counter++);
}

// The oracles (ffmpeg, ffprobe) come first on the command's PATH when the build names their folder: a
// 32-bit build compares with the FFmpeg of its own architecture, which decodes some streams to other
// bytes than the 64-bit one.
std::string WithOraclePath(const std::string& command) {
  const char* dir = VEXLO_ORACLE_DIR;
  if (*dir == '\0') return command;
  return "PATH=" + Quote(dir) + ":\"$PATH\"; export PATH; " + command;
}

#if defined(_WIN32)
// Quotes one argument for a Windows command line, as CommandLineToArgvW reads it back.
std::string WindowsArgument(const std::string& text) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}
#endif

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

#if defined(_WIN32)
// Under wine the tests' commands still run in the POSIX shell of the machine around it: wine starts a Unix
// program as a process of its own, with no handle to wait on and without the caller's pipes, so the shell
// leaves the output and then the exit status in files, and the status file appears only once complete.
std::string Run(const std::string& command, int* status) {
  const std::string base = Dir() + "/run-" + UniqueSuffix();
  const std::string out_path = base + ".out", status_path = base + ".status";
  const std::string script = "{ " + WithOraclePath(command) + "\n} >" + Quote(out_path) + " </dev/null; echo $? >" +
                             Quote(status_path + ".tmp") + " && mv " + Quote(status_path + ".tmp") + " " +
                             Quote(status_path);
  std::string line = "/bin/sh -c " + WindowsArgument(script);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA("/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    if (status) *status = -1;
    return {};
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  while (!Exists(status_path)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream status_file(status_path);
  int rc = -1;
  status_file >> rc;
  status_file.close();
  if (status) *status = rc;
  const std::vector<uint8_t> bytes = ReadFile(out_path);
  Remove(out_path);
  Remove(status_path);
  return std::string(bytes.begin(), bytes.end());
}
#else
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(WithOraclePath(command).c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}
#endif

std::string Fixture(const std::string& name, const std::string& ffmpeg_args) {
  const std::string path = Dir() + "/" + name;
  if (Exists(path)) return path;
  // Made under a private name that keeps the extension (it picks the container), then renamed into
  // place, so a test running beside this one never sees half a file.
  const std::string temp = Dir() + "/tmp-" + UniqueSuffix() + "-" + name;
  int status = 0;
  // The machine's own ffmpeg makes the media, whatever the oracles are: it has the external encoders.
  const std::string log = Run(Quote(VEXLO_FIXTURE_FFMPEG) + " -nostdin -hide_banner -loglevel error -y " + ffmpeg_args +
                                  " " + Quote(temp) + " 2>&1",
                              &status);
  if (status != 0 || !Exists(temp)) {
    Remove(temp);
    ADD_FAILURE() << "could not make fixture " << name << ": " << log;
    return path;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  // On Windows a rename onto a file that another test made meanwhile fails; that file is as good.
  if (ec) Remove(temp);
  return path;
}

std::string CommandFixture(const std::string& name, const std::string& command) {
  const std::string path = Dir() + "/" + name;
  if (Exists(path)) return path;
  const std::string temp = Dir() + "/tmp-" + std::to_string(::getpid()) + "-" + name;
  std::string line = command;
  for (size_t at = line.find("{out}"); at != std::string::npos; at = line.find("{out}", at)) {
    line.replace(at, 5, Quote(temp));
  }
  int status = 0;
  const std::string log = Run("( " + line + " ) 2>&1", &status);
  if (status != 0 || !Exists(temp)) {
    ::unlink(temp.c_str());
    ADD_FAILURE() << "could not make fixture " << name << ": " << log;
    return path;
  }
  std::rename(temp.c_str(), path.c_str());
  return path;
}

std::string OutputPath(const std::string& name) {
  const std::string dir = Dir() + "/out";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  const std::string path = dir + "/" + name;
  Remove(path);
  return path;
}

std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pix_fmt,
                                   const std::string& extra_output_args) {
  int status = 0;
  const std::string text = Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                                   " -map 0:v:0 -pix_fmt " + pix_fmt + " " + extra_output_args + " -f framemd5 -",
                               &status);
  std::vector<std::string> md5s;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  if (status != 0) ADD_FAILURE() << "framemd5 failed for " << path;
  return md5s;
}

int FrameIndexOf(const std::vector<std::string>& md5s, const std::string& md5) {
  for (size_t i = 0; i < md5s.size(); ++i)
    if (md5s[i] == md5) return static_cast<int>(i);
  return -1;
}

std::string ProbeJson(const std::string& path) {
  return Run("ffprobe -v error -print_format json -show_format -show_streams " + Quote(path));
}

bool HasEncoder(const char* name) { return name != nullptr && avcodec_find_encoder_by_name(name) != nullptr; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace vexlo::test
