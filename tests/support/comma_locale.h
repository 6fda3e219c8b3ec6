// The process's numbers under a locale whose decimal mark is a comma (de_DE.UTF-8), as a host in such a
// country may set it, for as long as the object lives. When the system has not generated that locale it
// is made once with localedef (from Debian's locales package) under the build tree and found through
// LOCPATH; the "C" numbers come back at the end.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/fixture.h"

namespace vexlo::test {

class CommaLocale {
 public:
  CommaLocale() {
#if defined(_WIN32)
    // Windows' C runtime knows German by its own name.
    std::setlocale(LC_NUMERIC, "German_Germany.1252");
#else
    if (std::setlocale(LC_NUMERIC, kName) == nullptr) {
      const std::string dir = std::string(VEXLO_FIXTURE_DIR) + "/locales";
      struct stat st;
      if (::stat((dir + "/" + kName).c_str(), &st) != 0) {
        // Made aside and renamed into place, so that tests running at once never see half a locale.
        const std::string aside = dir + "/making-" + std::to_string(::getpid());
        Run("mkdir -p " + Quote(aside) + " && localedef -i de_DE -f UTF-8 " + Quote(aside + "/" + kName) +
            " >/dev/null 2>&1; mv -T " + Quote(aside + "/" + kName) + " " + Quote(dir + "/" + kName) +
            " 2>/dev/null; rm -rf " + Quote(aside));
      }
      ::setenv("LOCPATH", dir.c_str(), 1);
      std::setlocale(LC_NUMERIC, kName);
    }
#endif
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    in_force_ = std::string(text) == "0,5";
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // True when numbers are now written with a comma.
  bool InForce() const { return in_force_; }

 private:
  static constexpr const char* kName = "de_DE.UTF-8";
  bool in_force_ = false;
};

}  // namespace vexlo::test
