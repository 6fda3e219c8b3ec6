// vexlo: a command-line host of the Vexlo library.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"

namespace vexlo::tool {
namespace {

struct Registered {
  const char* summary;
  std::vector<FlagSpec> flags;
  HelpPrinter help;
  Entry entry;
};
std::map<std::string, Registered>& Registry() {
  static std::map<std::string, Registered> registry;
  return registry;
}

void PrintOverview(std::FILE* out) {
  std::fprintf(out, "usage: vexlo [--verbose] COMMAND [ARGUMENTS]   (vexlo COMMAND --help for one command)\n\n");
  std::fprintf(out, "commands:\n");
  for (const auto& [name, command] : Registry()) std::fprintf(out, "  %-10s %s\n", name.c_str(), command.summary);
  std::fprintf(out,
               "\nWithout a FILE, info, decode, seek and play read the sample clip that comes with the program:\n"
               "  %s\n"
               "FFmpeg's own messages are limited to warnings and errors; --verbose shows its informational\n"
               "lines as well.\n"
               "Exit status: 0 done, 1 the work failed, 2 the command line was wrong (nothing was done).\n",
               SamplePath().c_str());
}

// The library has no setting for FFmpeg's log level, and its one rule on it is to raise it to the debug
// level when a host asks for FFmpeg's codec debug output. The level is a single value per process, kept
// by the shared libavutil that the library and this program load together, so the program sets it
// itself before it makes any object of the library; a later raise by the library still takes effect.
void SetFfmpegLogLevel(bool verbose) { av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_WARNING); }

void PrintCommandHelp(const Registered& command) {
  command.help(stdout);
  std::fprintf(stdout, "\nEvery command also takes --verbose (FFmpeg's informational lines too) and --help.\n");
}

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

}  // namespace

Command::Command(const char* name, const char* summary, std::vector<FlagSpec> flags, HelpPrinter help, Entry entry) {
  Registry()[name] = {summary, std::move(flags), help, entry};
}

int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "vexlo %s: %s; see vexlo %s --help\n", command, message.c_str(), command);
  return kExitUsage;
}

int Failure(const char* command, const std::string& message) {
  std::fprintf(stderr, "vexlo %s: %s\n", command, message.c_str());
  return kExitFailed;
}

}  // namespace vexlo::tool

int main(int argc, char** argv) {
  using namespace vexlo::tool;
  const std::vector<std::string> a(argv + 1, argv + argc);
  auto& registry = Registry();
  bool verbose = false;
  size_t i = 0;
  // What comes before the command's name belongs to the program itself.
  for (; i < a.size() && a[i].size() > 1 && a[i][0] == '-'; ++i) {
    if (IsHelp(a[i])) {
      PrintOverview(stdout);
      return kExitOk;
    }
    if (a[i] != "--verbose") {
      std::fprintf(stderr, "vexlo: unknown flag %s (vexlo --help lists the commands)\n", a[i].c_str());
      return kExitUsage;
    }
    verbose = true;
  }
  if (i == a.size()) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string& name = a[i++];
  if (name == "help") {
    if (i == a.size()) {
      PrintOverview(stdout);
      return kExitOk;
    }
    const auto it = registry.find(a[i]);
    if (it == registry.end() || i + 1 != a.size()) {
      std::fprintf(stderr, "vexlo help: no command %s (vexlo --help lists the commands)\n", a[i].c_str());
      return kExitUsage;
    }
    PrintCommandHelp(it->second);
    return kExitOk;
  }
  const auto it = registry.find(name);
  if (it == registry.end()) {
    std::fprintf(stderr, "vexlo: unknown command %s (vexlo --help lists the commands)\n", name.c_str());
    return kExitUsage;
  }
  const Registered& command = it->second;
  const std::vector<std::string> rest(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  for (const std::string& r : rest) {
    if (r == "--") break;
    if (IsHelp(r)) {
      PrintCommandHelp(command);
      return kExitOk;
    }
  }
  std::vector<FlagSpec> flags = command.flags;
  flags.push_back({"--verbose", ValueKind::kSwitch});
  Args args;
  std::string error;
  if (!ParseArgs(flags, rest, &args, &error)) return UsageError(name.c_str(), error);
  SetFfmpegLogLevel(verbose || args.Has("--verbose"));
  return command.entry(args);
}
