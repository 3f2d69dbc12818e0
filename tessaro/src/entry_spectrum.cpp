// .Call entry point of the spectral density of a VARMA model:
// (A, B, Sig, freq) -> complex array r x r x length(freq), slice k the
// spectral density matrix at the angular frequency freq[k].
#include <cstdint>

#include "errors.h"
#include "rboundary.h"

using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::fits_product;
using tessaro::invalid_argument;
using tessaro::kIntMax;

extern "C" SEXP tessaro_spectrum_R(SEXP A, SEXP B, SEXP Sig, SEXP freq) {
  const int r = dim_extent(Sig, 0);
  const double *sig = tessaro::square_arg(Sig, r);
  int p = 0, q = 0;
  const double *a = tessaro::coef_arg(A, r, &p);
  const double *b = tessaro::coef_arg(B, r, &q);
  if (TYPEOF(freq) != REALSXP || dim_count(freq) != 0) invalid_argument();
  if (r <= 0) invalid_argument();
  if (Rf_xlength(freq) > kIntMax || !fits_product(r, r)) Rf_error("problem size too large");
  const int nf = static_cast<int>(Rf_xlength(freq));
  // an R vector holds at most 2^52 elements
  if (static_cast<int64_t>(r) * r * nf > (int64_t{1} << 52)) Rf_error("problem size too large");

  SEXP F = Rf_protect(Rf_alloc3DArray(CPLXSXP, r, r, nf));
  // R's complex numbers are pairs of doubles (real part first), the layout
  // tessaro_spectrum writes.
  if (!tessaro_spectrum(a, b, sig, p, q, r, REAL(freq), nf, reinterpret_cast<double *>(COMPLEX(F))))
    raise_last_error(1);
  Rf_unprotect(1);
  return F;
}
