// What every subsystem shares: the public types, the boundary guard and the option map.
#pragma once

#include <map>
#include <new>
#include <string>

#include "vexlo.h"

namespace vexlo {

// Runs an operation's body so that nothing is thrown across the boundary: a C host cannot catch a C++
// exception, and std::bad_alloc is as likely as any other.
template <class R, class F>
R Guarded(R on_failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}
template <class F>
void GuardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// The names of the options a host set, in ascending byte order. Only the keys matter: when options are
// applied, each value is read back from the FFmpeg object that holds it, so the last value set wins.
// Inserting a name that is present already leaves the entry as it was (emplace does exactly that).
using OptionMap = std::map<std::string, std::string>;

}  // namespace vexlo
