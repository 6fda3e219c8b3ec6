// What the built library exports, read from its dynamic symbol table, against the fourteen names of
// the boundary, and the Windows module definition against the same names and ordinals.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace {

using vexlo::test::Quote;
using vexlo::test::Run;

const std::vector<std::pair<std::string, int>> kExports = {
    {"CreateEncoder", 10},          {"FreeEncoder", 20},          {"CreateEncoderUtility", 30},
    {"FreeEncoderUtility", 40},     {"CreateColorSpaceConverter", 50}, {"FreeColorSpaceConverter", 60},
    {"CreateDecoder", 70},          {"FreeDecoder", 80},          {"AllocVFrameData", 90},
    {"FreeVFrameData", 100},        {"FillVFrameData", 110},      {"CopyVFrameData", 120},
    {"CreateAudioResample", 130},   {"FreeAudioResample", 140}};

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

TEST(Exports, LibraryExportsExactlyTheFourteen) {
  std::set<std::string> boundary;
  for (const auto& e : kExports) boundary.insert(e.first);
  EXPECT_EQ(DefinedDynamicSymbols(), boundary);
}

TEST(Exports, ModuleDefinitionNamesTheFourteenWithTheirOrdinals) {
  std::ifstream def(VEXLO_DEF_FILE);
  ASSERT_TRUE(def) << VEXLO_DEF_FILE;
  const std::regex entry(R"(^\s*([A-Za-z]\w*)\s+@(\d+)\s*$)");
  std::vector<std::pair<std::string, int>> found;
  std::string line;
  while (std::getline(def, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) found.emplace_back(m[1], std::stoi(m[2]));
  }
  EXPECT_EQ(found, kExports);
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
  std::set<std::string> expected;
  for (const auto& e : kExports) expected.insert(e.first);
  EXPECT_EQ(names, expected);
}

}  // namespace
