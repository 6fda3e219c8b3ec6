// The classic "C" numbers for a scope on Windows. FFmpeg's DLLs and this one share the C runtime
// (msvcrt.dll), so its parsers read numbers through the same locale as this library does.
// Where the runtime gives threads a locale of their own (_configthreadlocale), only the calling thread's
// numeric locale changes. Where it cannot (it answers -1: the msvcrt.dll of older systems and wine's),
// the process's numeric locale is "C" for the scope, one scope at a time, and is put back at its end:
// numbers read wrongly (0.44 as 0) would cost more than another thread of the host printing a '.' for
// that moment.
#include <locale.h>

#include <new>
#include <string>

#include "core/platform/platform.h"

namespace vexlo::platform {
namespace {

struct Saved {
  int mode;             // the thread's locale mode before; -1 when the process's locale was changed
  std::string numbers;  // the numeric locale before
};

Mutex& GlobalLocaleLock() {
  static Mutex lock;  // recursive: scopes nest on one thread
  return lock;
}

}  // namespace

ClassicNumbers::ClassicNumbers() : previous_(nullptr) {
  const int mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  if (mode == -1) GlobalLocaleLock().Lock();
  const char* numbers = setlocale(LC_NUMERIC, nullptr);
  auto* saved = new (std::nothrow) Saved{mode, numbers != nullptr ? numbers : "C"};
  if (saved == nullptr) {
    if (mode == -1) GlobalLocaleLock().Unlock();
    else _configthreadlocale(mode);
    return;
  }
  setlocale(LC_NUMERIC, "C");
  previous_ = saved;
}

ClassicNumbers::~ClassicNumbers() {
  auto* saved = static_cast<Saved*>(previous_);
  if (saved == nullptr) return;
  setlocale(LC_NUMERIC, saved->numbers.c_str());
  if (saved->mode == -1) {
    GlobalLocaleLock().Unlock();
  } else {
    _configthreadlocale(saved->mode);
  }
  delete saved;
}

}  // namespace vexlo::platform
