// Internal side of the error state: assertions and the shared size tests.
#ifndef TESSARO_ERRORS_H
#define TESSARO_ERRORS_H

#include "tessaro.h"

extern "C" {
// Formats "Assertion failed: <expr>, at line <line> of file <file>" and raises it
// as an R error. Never returns.
[[noreturn]] void assertion_failed(const char *expr, const char *file, int line);
}

// Broken internal precondition: raise at once. Callers must hold no live work
// arrays when an assertion can fail (release them first).
#define TESSARO_ASSERT(expr, file)                                  \
  do {                                                              \
    if (!(expr)) assertion_failed(#expr, file, __LINE__);           \
  } while (0)

namespace tessaro {

constexpr int kIntMax = 2147483647;

// True when a * b fits a signed 32-bit count (a > 0, b >= 0).
inline bool fits_product(int a, int b) { return kIntMax / a >= b; }

// True when every one of the n values is finite.
bool all_finite(const double *x, long long n);

}  // namespace tessaro

#endif
