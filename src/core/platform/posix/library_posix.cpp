// Loading FFmpeg's libraries at run time on POSIX systems.
#include <dlfcn.h>

#include <string>

#include "core/platform/platform.h"

namespace vexlo::platform {

void* FindFfmpegFunction(const char* library, int major_version, const char* function) {
  if (library == nullptr || function == nullptr) return nullptr;
  const std::string file = "lib" + std::string(library) + ".so." + std::to_string(major_version);
  // Never closed: what the library registers (devices, say) must outlive every caller. Loaded in its
  // own namespace of symbols, so that it binds to the FFmpeg this process has and exports nothing.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? nullptr : dlsym(handle, function);
}

}  // namespace vexlo::platform
