// Runs the vexlo host program as a user runs it, keeping its exit status, standard output and standard
// error apart.
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace vexlo::test {

struct ToolRun {
  int status = -1;
  std::string out, err;
  // The lines of standard error, without their ends.
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
      const size_t end = err.find('\n', start);
      lines.push_back(err.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
};

// `args` goes to the shell as it is (quote paths with Quote); `cwd`, when given, is the directory the
// program runs in. `name` keeps the captured output of parallel runs apart.
inline ToolRun RunTool(const std::string& name, const std::string& args, const std::string& cwd = "",
                       const std::string& env = "") {
  const std::string out = OutputPath(name + ".stdout");
  const std::string err = OutputPath(name + ".stderr");
  ToolRun r;
  Run((cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") + env + (env.empty() ? "" : " ") + Quote(VEXLO_TOOL) + " " +
          args + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null",
      &r.status);
  const std::vector<uint8_t> o = ReadFile(out), e = ReadFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

// A fresh, empty directory under the build tree.
inline std::string ScratchDir(const std::string& name) {
  const std::string dir = OutputPath(name);
  Run("rm -rf " + Quote(dir) + " && mkdir -p " + Quote(dir));
  return dir;
}

// The names in a directory, one per line, sorted; empty when there are none.
inline std::string Listing(const std::string& dir) { return Run("ls -A " + Quote(dir)); }

}  // namespace vexlo::test
