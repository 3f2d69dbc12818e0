// .Call entry point of the binned sample autocovariances of irregularly
// observed series: (X r x n, times, width, K) -> list(S = r x r x (K + 1),
// pairs = K + 1 pair counts).
#include "errors.h"
#include "rboundary.h"

using tessaro::check_double_array;
using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::fits_product;
using tessaro::invalid_argument;
using tessaro::kIntMax;

extern "C" SEXP tessaro_binned_autocov_R(SEXP X, SEXP times, SEXP width, SEXP K) {
  check_double_array(X);
  if (dim_count(X) != 2) invalid_argument();
  const int r = dim_extent(X, 0), n = dim_extent(X, 1);
  if (TYPEOF(times) != REALSXP || dim_count(times) != 0 || Rf_xlength(times) != n)
    invalid_argument();
  if (TYPEOF(width) != REALSXP || Rf_xlength(width) != 1) invalid_argument();
  const int k = tessaro::int_arg(K);
  if (r <= 0 || n <= 0 || k < 0) invalid_argument();
  if (k == kIntMax || !fits_product(r, n) || !fits_product(r, r) || !fits_product(r * r, k + 1))
    Rf_error("problem size too large");

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("S"));
  SET_STRING_ELT(names, 1, Rf_mkChar("pairs"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SEXP S = Rf_alloc3DArray(REALSXP, r, r, k + 1);
  SET_VECTOR_ELT(out, 0, S);
  SEXP pairs = Rf_allocVector(REALSXP, k + 1);
  SET_VECTOR_ELT(out, 1, pairs);
  if (!tessaro_binned_autocov(REAL(times), REAL(X), r, n, REAL(width)[0], k, REAL(S), REAL(pairs)))
    raise_last_error(2);
  Rf_unprotect(2);
  return out;
}
