#pragma once

#include <cstdio>
#include <cstdlib>

namespace taluvex {

// The one line a failed start leaves, then the end with status 1: before the event loop runs
// there is no window to say it in. Plain C calls only: the launcher has no C++ runtime.
[[noreturn]] inline void report_start_failure(const char* reason) noexcept {
  std::fprintf(stderr, "Taluvex n'a pas pu démarrer: %s\n", reason);
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace taluvex
