// The classic "C" locale for a scope, through the thread's own locale (uselocale), so that neither the
// host's global locale nor other threads are touched.
#include <locale.h>

#include "core/platform/platform.h"

namespace vexlo::platform {
namespace {

locale_t Classic() {
  // Made once and kept for the process's life; (locale_t)0 if the system could not make it.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return classic;
}

}  // namespace

ClassicNumbers::ClassicNumbers() : previous_(nullptr) {
  const locale_t classic = Classic();
  if (classic != static_cast<locale_t>(0)) previous_ = uselocale(classic);
}

ClassicNumbers::~ClassicNumbers() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace vexlo::platform
