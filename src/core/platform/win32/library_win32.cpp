// Loading FFmpeg's libraries at run time on Windows.
#include <windows.h>

#include <string>

#include "core/platform/platform.h"

namespace vexlo::platform {

void* FindFfmpegFunction(const char* library, int major_version, const char* function) {
  if (library == nullptr || function == nullptr) return nullptr;
  const std::string file = std::string(library) + "-" + std::to_string(major_version) + ".dll";
  // Never freed: what the library registers (devices, say) must outlive every caller.
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, function));
}

}  // namespace vexlo::platform
