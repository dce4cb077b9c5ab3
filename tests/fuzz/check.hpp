#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken promise of the code under test: libFuzzer sees the abort as a
// crash and keeps the input that caused it.
inline void check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "promise broken: %s\n", promise);
  std::abort();
}

}  // namespace fuzz
