// vexlo: a command-line host of the Vexlo library.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "commands.h"

namespace vexlo::tool {
namespace {

struct Entry2 {
  const char* usage;
  Entry entry;
};
std::map<std::string, Entry2>& Registry() {
  static std::map<std::string, Entry2> registry;
  return registry;
}

}  // namespace

Command::Command(const char* name, const char* usage, Entry entry) { Registry()[name] = {usage, entry}; }

}  // namespace vexlo::tool

int main(int argc, char** argv) {
  using namespace vexlo::tool;
  auto& registry = Registry();
  if (argc < 2 || registry.find(argv[1]) == registry.end()) {
    std::fprintf(stderr, "usage:\n");
    for (const auto& [name, command] : registry) std::fprintf(stderr, "  vexlo %s\n", command.usage);
    return argc < 2 ? 0 : 2;
  }
  const Args args(argv + 2, argv + argc);
  return registry[argv[1]].entry(args);
}
