// .Call entry points of the spectral radii.
#include <cmath>

#include "rboundary.h"

namespace {

// Only the first extent of `like` is used, as r; its values are not read here.
SEXP specrad_entry(SEXP coef, SEXP like, double (*radius)(const double *, int, int)) {
  const int r = tessaro::dim_extent(like, 0);
  int k = 0;
  const double *C = tessaro::coef_arg(coef, r, &k);
  const double rho = radius(C, r, k);
  // A NaN radius means failure and becomes an R error, never a result.
  if (std::isnan(rho)) {
    const char *msg = tessaro_last_error();
    // Passed through "%s", a percent sign in the message stays plain text.
    Rf_error("%s", msg ? msg : "Tessaro spectral-radius calculation failed");
  }
  return Rf_ScalarReal(rho);
}

}  // namespace

extern "C" {

SEXP tessaro_specrad_R(SEXP A, SEXP Sig) { return specrad_entry(A, Sig, tessaro_specrad); }

SEXP tessaro_ma_specrad_R(SEXP B, SEXP Sig) { return specrad_entry(B, Sig, tessaro_ma_specrad); }

}  // extern "C"
