// Registering FFmpeg's devices on first need.
#include "core/devices.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/platform/platform.h"

extern "C" {
#include <libavdevice/version_major.h>
}

namespace vexlo {

void RegisterDevices() {
  static std::once_flag once;
  // Concurrent callers wait here until the first run ends. A failed lookup also returns normally,
  // so it counts as done and is not retried.
  std::call_once(once, [] {
    using RegisterAll = void (*)();
    if (auto* reg = reinterpret_cast<RegisterAll>(
            platform::FindFfmpegFunction("avdevice", LIBAVDEVICE_VERSION_MAJOR, "avdevice_register_all"))) {
      reg();
    }
  });
}

void RegisterDevicesToOpen(const char* file_name) {
  std::error_code error;
  // With the error_code overload a missing or unreadable path yields false instead of throwing, so
  // such names go on to registration.
  if (file_name != nullptr && std::filesystem::is_regular_file(std::filesystem::path(file_name), error)) return;
  RegisterDevices();
}

}  // namespace vexlo
