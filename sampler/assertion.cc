/*
 * Writes one line describing a failed check to standard error, then aborts the process.
 */
#include "sampler/assertion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void SamplerAssertionFailed(const char* function, const char* file, int line, const char* check) {
  const char* base = std::strrchr(file, '/');
  base = base != nullptr ? base + 1 : file;
  // The first dot ends the name, so "/a/dch.test.cc" prints as "dch".
  const char* dot = std::strchr(base, '.');
  const int base_length = static_cast<int>(dot != nullptr ? dot - base : std::strlen(base));
  std::fprintf(stderr, "Assertion failed: (%s), function %s, file %.*s, line %d.\n", check, function,
               base_length, base, line);
  std::fflush(stderr);
  std::abort();
}
