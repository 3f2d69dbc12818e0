// .Call entry points of the series from given shocks and of the residuals of
// a model given data.
#include <cmath>
#include <cstdint>

#include "buffer.h"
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

// (A, B, Sig, Y n x r (time down the rows, NA for a missing value; a plain
// vector for one series), mu (NULL, the r means, or an r x n mean path),
// innovations?) -> the log-likelihood with attribute "nobs" (the observed
// values) and, when asked, "innovations" (n x r). A failure of the library
// comes back as its message (a string), for the caller to put in its words.
extern "C" SEXP tessaro_loglik_R(SEXP A, SEXP B, SEXP Sig, SEXP Y, SEXP mu, SEXP want) {
  const tessaro::ModelArg mod = tessaro::model_arg(A, B, Sig);
  const int r = mod.r, p = mod.p, q = mod.q;
  const double *a = mod.A, *b = mod.B, *sig = mod.Sig;
  // One series may come as a plain vector (no copy made in R to shape it).
  const int n = tessaro::series_length_arg(Y, r);
  int mu_cols = 0;  // 0: none, 1: constant, n: a path
  if (!Rf_isNull(mu)) {
    if (TYPEOF(mu) != REALSXP) invalid_argument();
    if (Rf_xlength(mu) == r && dim_count(mu) == 0) {
      mu_cols = 1;
    } else {
      check_double_array(mu);
      if (dim_count(mu) != 2 || dim_extent(mu, 0) != r || dim_extent(mu, 1) != n)
        invalid_argument();
      mu_cols = n;
    }
  }
  if (TYPEOF(want) != LGLSXP || Rf_length(want) != 1 || LOGICAL(want)[0] == NA_LOGICAL)
    invalid_argument();
  if (r <= 0) invalid_argument();
  const bool want_innov = LOGICAL(want)[0] != 0;
  SEXP out = Rf_protect(Rf_ScalarReal(NA_REAL));
  SEXP I = R_NilValue;
  if (want_innov) {
    I = Rf_allocMatrix(REALSXP, n, r);
    Rf_setAttrib(out, Rf_install("innovations"), I);
  }
  // The library takes r x n centred values (and writes innovations so).
  const size_t rn = static_cast<size_t>(r) * static_cast<size_t>(n);
  tessaro::Work<double> Yc, In;
  if (!Yc.alloc(rn > 0 ? rn : 1) || (want_innov && !In.alloc(rn > 0 ? rn : 1))) {
    Yc.reset();
    In.reset();
    Rf_unprotect(1);
    Rf_error("allocation failed");
  }
  const double *y = REAL(Y), *m = mu_cols ? REAL(mu) : nullptr;
  int64_t nobs = 0;
  for (int i = 0; i < r; ++i) {
    const double *col = y + static_cast<int64_t>(i) * n;
    double *dst = Yc + i;
    const double c = mu_cols == 1 ? m[i] : 0.0;
    for (int t = 0; t < n; ++t) {
      dst[static_cast<int64_t>(t) * r] = col[t] - c;
      nobs += col[t] == col[t];
    }
    if (mu_cols > 1)
      for (int t = 0; t < n; ++t) dst[static_cast<int64_t>(t) * r] -= m[static_cast<int64_t>(t) * r + i];
  }
  double ll = 0.0;
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_loglik(a, b, sig, p, q, r, Yc, n, &ll, want_innov ? In.get() : nullptr);
  tessaro::end_interrupt_polling(outer);
  if (ok && want_innov) {
    double *dst = REAL(I);
    for (int i = 0; i < r; ++i)
      for (int t = 0; t < n; ++t)
        dst[static_cast<int64_t>(i) * n + t] = In[static_cast<int64_t>(t) * r + i];
  }
  Yc.reset();
  In.reset();
  if (!ok) {
    const char *msg = tessaro_last_error();
    SEXP s = Rf_mkString(msg ? msg : "Tessaro operation failed");
    Rf_unprotect(1);
    return s;
  }
  REAL(out)[0] = ll;
  Rf_setAttrib(out, Rf_install("nobs"), nobs <= 2147483647
                                             ? Rf_ScalarInteger(static_cast<int>(nobs))
                                             : Rf_ScalarReal(static_cast<double>(nobs)));
  Rf_unprotect(1);
  return out;
}
