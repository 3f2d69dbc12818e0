// Per-thread last-error buffer and assertion failures.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <R_ext/Error.h>

#include "errors.h"
#include "interrupt.h"

namespace {
// One zero-initialised buffer per thread: starts empty.
thread_local char last_error[256];
}  // namespace

extern "C" {

void clear_error(void) { last_error[0] = '\0'; }

void set_error(const char *msg) {
  std::snprintf(last_error, sizeof last_error, "%s", msg ? msg : "internal error");
}

bool fail_error(const char *msg) {
  set_error(msg);
  return false;
}

const char *tessaro_last_error(void) { return last_error[0] ? last_error : nullptr; }

void assertion_failed(const char *expr, const char *file, int line) {
  char text[200];
  // The file name is cut to 75 characters and the expression to what is left,
  // so that the whole text (51 fixed characters at most) fits in 199.
  int f = static_cast<int>(std::strlen(file));
  if (f > 75) f = 75;
  const int budget = 148 - f;
  const bool cut = std::strlen(expr) >= static_cast<size_t>(budget);
  std::snprintf(text, sizeof text, "%s %.*s%s%s %d %s %.*s", "Assertion failed:", budget, expr,
                cut ? "..." : "", ", at line", line, "of file", f, file);
  // The R error ends the call before its entry point can end its interrupt
  // polling: no hook may outlive it.
  tessaro::set_interrupt_hook(nullptr);
  Rf_error("%s", text);
}

}  // extern "C"

namespace tessaro {

bool all_finite(const double *x, long long n) {
  for (long long i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace tessaro
