// .Call entry points of the series from given shocks and of the residuals of
// a model given data.
#include <cstdint>

#include "errors.h"
#include "rboundary.h"

using tessaro::check_double_array;
using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::invalid_argument;

extern "C" {

// (A, B, X0 r x k0 [x m0] or NULL, E r x n [x me], M) -> X r x n x M.
SEXP tessaro_filter_R(SEXP A, SEXP B, SEXP X0, SEXP E, SEXP M) {
  check_double_array(E);
  const int de = dim_count(E);
  if (de != 2 && de != 3) invalid_argument();
  const int r = dim_extent(E, 0), n = dim_extent(E, 1), me = de == 3 ? dim_extent(E, 2) : 1;
  int p = 0, q = 0;
  const double *a = tessaro::coef_arg(A, r, &p);
  const double *b = tessaro::coef_arg(B, r, &q);
  int k0 = 0, m0 = 1;
  const double *x0 = nullptr;
  if (!Rf_isNull(X0)) {
    check_double_array(X0);
    const int dx = dim_count(X0);
    if ((dx != 2 && dx != 3) || dim_extent(X0, 0) != r) invalid_argument();
    k0 = dim_extent(X0, 1);
    m0 = dx == 3 ? dim_extent(X0, 2) : 1;
    x0 = REAL(X0);
  }
  const int reps = tessaro::int_arg(M);
  if (r <= 0 || n <= 0 || reps <= 0) invalid_argument();
  if (static_cast<int64_t>(r) * n * reps > (int64_t{1} << 52)) Rf_error("problem size too large");
  SEXP X = Rf_protect(alloc_array3(r, n, reps));
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_filter(a, b, p, q, r, n, reps, x0, k0, m0, REAL(E), me, REAL(X));
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return X;
}

// (A, B, Sig, Y r x n) -> E r x n.
SEXP tessaro_residuals_R(SEXP A, SEXP B, SEXP Sig, SEXP Y) {
  const tessaro::ModelArg mod = tessaro::model_arg(A, B, Sig);
  const int r = mod.r, p = mod.p, q = mod.q;
  const double *a = mod.A, *b = mod.B, *sig = mod.Sig;
  check_double_array(Y);
  if (dim_count(Y) != 2 || dim_extent(Y, 0) != r) invalid_argument();
  const int n = dim_extent(Y, 1);
  if (r <= 0) invalid_argument();
  SEXP E = Rf_protect(Rf_allocMatrix(REALSXP, r, n));
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_residuals(a, b, sig, p, q, r, REAL(Y), n, REAL(E));
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return E;
}

}  // extern "C"

// (A, B, Sig, Y r x n with NaN for missing values, innovations?) -> the
// log-likelihood, with attribute "innovations" (r x n) when asked.
extern "C" SEXP tessaro_loglik_R(SEXP A, SEXP B, SEXP Sig, SEXP Y, SEXP want) {
  const tessaro::ModelArg mod = tessaro::model_arg(A, B, Sig);
  const int r = mod.r, p = mod.p, q = mod.q;
  const double *a = mod.A, *b = mod.B, *sig = mod.Sig;
  check_double_array(Y);
  if (dim_count(Y) != 2 || dim_extent(Y, 0) != r) invalid_argument();
  const int n = dim_extent(Y, 1);
  if (TYPEOF(want) != LGLSXP || Rf_length(want) != 1 || LOGICAL(want)[0] == NA_LOGICAL)
    invalid_argument();
  if (r <= 0) invalid_argument();
  SEXP out = Rf_protect(Rf_ScalarReal(NA_REAL));
  double *innov = nullptr;
  SEXP I = R_NilValue;
  if (LOGICAL(want)[0]) {
    I = Rf_allocMatrix(REALSXP, r, n);
    Rf_setAttrib(out, Rf_install("innovations"), I);
    innov = REAL(I);
  }
  double ll = 0.0;
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_loglik(a, b, sig, p, q, r, REAL(Y), n, &ll, innov);
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  REAL(out)[0] = ll;
  Rf_unprotect(1);
  return out;
}
