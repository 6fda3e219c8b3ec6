// What the built library exports, read from its dynamic symbol table (on Windows, the DLL's export table
// with its ordinals), against the fourteen names of the boundary, and the Windows module definition
// against the same names, ordinals and __stdcall argument sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixture.h"

namespace {

using vexlo::test::Quote;
using vexlo::test::Run;

struct Export {
  std::string name;
  int ordinal;
  int argument_bytes;  // what a 32-bit __stdcall export pops, the suffix of its decorated name
};
const std::vector<Export> kExports = {{"CreateEncoder", 10, 4},
                                      {"FreeEncoder", 20, 4},
                                      {"CreateEncoderUtility", 30, 0},
                                      {"FreeEncoderUtility", 40, 4},
                                      {"CreateColorSpaceConverter", 50, 0},
                                      {"FreeColorSpaceConverter", 60, 4},
                                      {"CreateDecoder", 70, 4},
                                      {"FreeDecoder", 80, 4},
                                      {"AllocVFrameData", 90, 12},
                                      {"FreeVFrameData", 100, 4},
                                      {"FillVFrameData", 110, 20},
                                      {"CopyVFrameData", 120, 20},
                                      {"CreateAudioResample", 130, 0},
                                      {"FreeAudioResample", 140, 4}};

std::set<std::string> BoundaryNames() {
  std::set<std::string> names;
  for (const auto& e : kExports) names.insert(e.name);
  return names;
}

#if defined(_WIN32)
// The DLL's export table as objdump prints it: the ordinal base, then "[index] name" lines, each
// name's ordinal being the base plus its index.
std::map<std::string, int> DllExports() {
  int status = 0;
  const std::string out = Run(std::string(VEXLO_OBJDUMP) + " -p " + Quote(VEXLO_LIBRARY_FILE), &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, int> exports;
  const std::regex base_line(R"(^\s*Ordinal Base\s+(\d+)\s*$)");
  const std::regex entry(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s*$)");
  int base = -1;
  bool in_names = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, base_line)) base = std::stoi(m[1]);
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_names = true;
    } else if (in_names && std::regex_match(line, m, entry)) {
      exports[m[2]] = base + std::stoi(m[1]);
    } else if (in_names && !line.empty()) {
      in_names = false;
    }
  }
  EXPECT_GE(base, 0) << "no ordinal base in:\n" << out;
  return exports;
}

TEST(Exports, DllExportsExactlyTheFourteenUndecoratedAtTheirOrdinals) {
  std::map<std::string, int> expected;
  for (const auto& e : kExports) expected[e.name] = e.ordinal;
  EXPECT_EQ(DllExports(), expected);
}
#else
std::set<std::string> DefinedDynamicSymbols() {
  int status = 0;
  const std::string out = Run("nm -D --defined-only " + Quote(VEXLO_LIBRARY_FILE), &status);
  EXPECT_EQ(status, 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    // Version nodes of the script itself are absolute symbols, not code or data.
    if (type == "A") continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(Exports, LibraryExportsExactlyTheFourteen) { EXPECT_EQ(DefinedDynamicSymbols(), BoundaryNames()); }
#endif

// The module definition names the decorated __stdcall symbols: name@argument-bytes @ordinal.
TEST(Exports, ModuleDefinitionNamesTheFourteenWithTheirOrdinals) {
  std::ifstream def(VEXLO_DEF_FILE);
  ASSERT_TRUE(def) << VEXLO_DEF_FILE;
  const std::regex entry(R"(^\s*([A-Za-z]\w*)@(\d+)\s+@(\d+)\s*$)");
  std::vector<std::tuple<std::string, int, int>> found, expected;
  std::string line;
  while (std::getline(def, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) found.emplace_back(m[1], std::stoi(m[3]), std::stoi(m[2]));
  }
  for (const auto& e : kExports) expected.emplace_back(e.name, e.ordinal, e.argument_bytes);
  EXPECT_EQ(found, expected);
}

TEST(Exports, VersionScriptNamesTheFourteen) {
  std::ifstream map(VEXLO_MAP_FILE);
  ASSERT_TRUE(map) << VEXLO_MAP_FILE;
  std::set<std::string> names;
  const std::regex entry(R"(^\s*([A-Za-z]\w*);\s*$)");
  std::string line;
  while (std::getline(map, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) names.insert(m[1]);
  }
  EXPECT_EQ(names, BoundaryNames());
}

}  // namespace
