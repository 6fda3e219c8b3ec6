#include "support/fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

namespace vexlo::test {
namespace {

std::string Dir() {
  const std::string dir = VEXLO_FIXTURE_DIR;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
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

std::string Fixture(const std::string& name, const std::string& ffmpeg_args) {
  const std::string path = Dir() + "/" + name;
  if (Exists(path)) return path;
  // Made under a private name that keeps the extension (it picks the container), then renamed into
  // place, so a test running beside this one never sees half a file.
  const std::string temp = Dir() + "/tmp-" + std::to_string(::getpid()) + "-" + name;
  int status = 0;
  const std::string log =
      Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpeg_args + " " + Quote(temp) + " 2>&1", &status);
  if (status != 0 || !Exists(temp)) {
    ::unlink(temp.c_str());
    ADD_FAILURE() << "could not make fixture " << name << ": " << log;
    return path;
  }
  std::rename(temp.c_str(), path.c_str());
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
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  ::unlink(path.c_str());
  return path;
}

std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pix_fmt,
                                   const std::string& extra_output_args) {
  int status = 0;
  const std::string text = Run("ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                                   " -map 0:v:0 -pix_fmt " + pix_fmt + " " + extra_output_args +
                                   " -f framemd5 -",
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

std::string ProbeJson(const std::string& path) {
  return Run("ffprobe -v error -print_format json -show_format -show_streams " + Quote(path));
}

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
