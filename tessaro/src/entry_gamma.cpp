// .Call entry point of the gamma observation times.
#include <cmath>

#include "rboundary.h"

extern "C" SEXP tessaro_gamma_times_R(SEXP count, SEXP shape, SEXP mean_gap, SEXP rng) {
  const int n = Rf_asInteger(count);
  SEXP out = Rf_protect(alloc_output(n));  // R refuses a negative length
  const double mg = Rf_asReal(mean_gap);
  const double a = Rf_asReal(shape);
  // Arguments that the library refuses are reported before a generator is
  // obtained; the call fails on them whatever the generator argument.
  if (n <= 0 || !(a > 0.0) || !std::isfinite(mg) || mg <= 0.0) {
    tessaro_gamma_times(n, a, mg, REAL(out), nullptr);
    raise_last_error(1);
  }
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  bool must_free = false;
  glimmet_rng *g = acquire_rng(rng, &must_free);
  if (g == nullptr) {
    tessaro::end_interrupt_polling(outer);
    Rf_unprotect(1);
    tessaro::raise_no_rng(rng, "could not obtain a Glimmet generator");
  }
  const bool ok = tessaro_gamma_times(n, a, mg, REAL(out), g);
  if (must_free) tessaro::release_rng(g);
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return out;
}
