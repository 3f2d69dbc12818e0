// Entry-point helpers: result allocation, generators, argument checks, errors.
#include <R_ext/Rdynload.h>

#include <cstdint>

#include "glimmet.h"
#include "rboundary.h"
#include "rng.h"

extern "C" {

void raise_last_error(int n) {
  const char *msg = tessaro_last_error();
  Rf_unprotect(n);
  Rf_error("%s", msg ? msg : "Tessaro operation failed");
}

SEXP alloc_array3(int a, int b, int c) {
  SEXP x = Rf_protect(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(a) * b * c));
  SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 3));
  INTEGER(dim)[0] = a;
  INTEGER(dim)[1] = b;
  INTEGER(dim)[2] = c;
  Rf_setAttrib(x, R_DimSymbol, dim);
  Rf_unprotect(2);
  return x;
}

glimmet_rng *acquire_rng(SEXP arg, bool *must_free) {
  *must_free = false;
  if (!Rf_isNull(arg)) {
    auto from_R =
        reinterpret_cast<glimmet_rng_from_R_fn>(R_GetCCallable("glimmet", "glimmet_rng_from_R"));
    return from_R(arg);
  }
  *must_free = true;
  return tessaro::rng_create();
}

}  // extern "C"

namespace tessaro {

void release_rng(glimmet_rng *rng) { rng_free(rng); }

void invalid_argument() { Rf_error("invalid argument"); }

int dim_count(SEXP x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  return TYPEOF(dim) == INTSXP ? Rf_length(dim) : 0;
}

// A double array whose dim attribute accounts for all of its elements. The
// running product never exceeds the length, so it cannot overflow whatever the
// number and size of the extents (a zero extent ends the product at 0).
void check_double_array(SEXP x) {
  if (TYPEOF(x) != REALSXP) invalid_argument();
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP) invalid_argument();
  const R_xlen_t length = Rf_xlength(x);
  R_xlen_t count = 1;
  for (int i = 0; i < Rf_length(dim); ++i) {
    const int d = INTEGER(dim)[i];
    if (d < 0) invalid_argument();
    if (count > 0 && d > length / count) invalid_argument();
    count *= d;
  }
  if (count != length) invalid_argument();
}

int dim_extent(SEXP x, int i) {
  if (dim_count(x) <= i) invalid_argument();
  return INTEGER(Rf_getAttrib(x, R_DimSymbol))[i];
}

const double *coef_arg(SEXP x, int r, int *k) {
  if (Rf_isNull(x)) {
    *k = 0;
    return nullptr;
  }
  if (TYPEOF(x) != REALSXP || dim_count(x) != 3 || dim_extent(x, 0) != r || dim_extent(x, 1) != r)
    invalid_argument();
  *k = dim_extent(x, 2);
  return REAL(x);
}

const double *square_arg(SEXP x, int r) {
  if (TYPEOF(x) != REALSXP || dim_count(x) != 2 || dim_extent(x, 0) != r || dim_extent(x, 1) != r)
    invalid_argument();
  return REAL(x);
}

int int_arg(SEXP x) {
  const int type = TYPEOF(x);
  if ((type != INTSXP && type != REALSXP && type != LGLSXP) || Rf_length(x) < 1)
    invalid_argument();
  int v = Rf_asInteger(x);
  if (v == NA_INTEGER) invalid_argument();
  return v;
}

int lags_arg_length(SEXP lags, int n) {
  if (TYPEOF(lags) != REALSXP || !Rf_isNull(Rf_getAttrib(lags, R_DimSymbol)) ||
      Rf_xlength(lags) > 2147483647)
    Rf_error("lags must be a real vector of supported length");
  const int L = static_cast<int>(Rf_xlength(lags));
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (L > 0 && nn > INT64_C(4503599627370496) / L) Rf_error("problem size too large");
  return L;
}

}  // namespace tessaro
