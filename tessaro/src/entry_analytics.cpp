// .Call entry points of the VARMA analytics: psi weights, impulse responses,
// theoretical and sample autocovariances, correlations and the innovation
// covariance. Every argument is checked for the type and shape that is read,
// and every result size before the result is allocated.
#include "errors.h"
#include "rboundary.h"

using tessaro::check_double_array;
using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::fits_product;
using tessaro::invalid_argument;
using tessaro::kIntMax;

namespace {

[[noreturn]] void too_large() { Rf_error("problem size too large"); }

// A lag count n read from R becomes n + 1 blocks of r x r: n = -1 still gives
// a (zero-length) result that the public function then refuses; smaller n are
// refused here, and block counts beyond a 32-bit count before allocation.
void check_lag_array(int r, int n) {
  if (n < -1) invalid_argument();
  if (n == kIntMax) too_large();
  if (r <= 0) return;
  if (!fits_product(r, r) || !fits_product(r * r, n + 1)) too_large();
}

// Shared shape of the psi, impulse-response and autocovariance entry points:
// (A, B, Sig, n) -> r x r x (n + 1).
struct LagModel {
  const double *A, *B, *Sig;
  int p, q, r, n;
};

LagModel read_lag_model(SEXP A, SEXP B, SEXP Sig, SEXP n) {
  LagModel m{};
  m.r = dim_extent(Sig, 0);
  m.Sig = tessaro::square_arg(Sig, m.r);
  m.A = tessaro::coef_arg(A, m.r, &m.p);
  m.B = tessaro::coef_arg(B, m.r, &m.q);
  m.n = tessaro::int_arg(n);
  check_lag_array(m.r, m.n);
  return m;
}

}  // namespace

extern "C" {

SEXP tessaro_acvf_R(SEXP A, SEXP B, SEXP Sig, SEXP maxlag) {
  const LagModel m = read_lag_model(A, B, Sig, maxlag);
  SEXP S = Rf_protect(Rf_alloc3DArray(REALSXP, m.r, m.r, m.n + 1));
  if (!tessaro_acvf(m.A, m.B, m.Sig, m.p, m.q, m.r, REAL(S), m.n)) raise_last_error(1);
  Rf_unprotect(1);
  return S;
}

SEXP tessaro_psi_R(SEXP A, SEXP B, SEXP Sig, SEXP n) {
  const LagModel m = read_lag_model(A, B, Sig, n);
  SEXP Psi = Rf_protect(Rf_alloc3DArray(REALSXP, m.r, m.r, m.n + 1));
  if (!tessaro_psi(m.A, m.B, m.p, m.q, m.r, m.n, REAL(Psi))) raise_last_error(1);
  Rf_unprotect(1);
  return Psi;
}

SEXP tessaro_irf_R(SEXP A, SEXP B, SEXP Sig, SEXP n) {
  const LagModel m = read_lag_model(A, B, Sig, n);
  SEXP Out = Rf_protect(Rf_alloc3DArray(REALSXP, m.r, m.r, m.n + 1));
  if (!tessaro_irf(m.A, m.B, m.Sig, m.p, m.q, m.r, m.n, REAL(Out))) raise_last_error(1);
  Rf_unprotect(1);
  return Out;
}

SEXP tessaro_autocov_R(SEXP X, SEXP lag, SEXP type) {
  check_double_array(X);
  if (dim_count(X) != 2) invalid_argument();
  const int r = dim_extent(X, 0), n = dim_extent(X, 1);
  const int K = tessaro::int_arg(lag);
  if (TYPEOF(type) != STRSXP || Rf_length(type) < 1 || STRING_ELT(type, 0) == NA_STRING)
    invalid_argument();
  // At least one more observation than the largest lag; refused here so that
  // an absurd lag never sizes the result.
  if (K >= n) invalid_argument();
  check_lag_array(r, K);
  if (r > 0 && !fits_product(r, n)) too_large();

  SEXP S = Rf_protect(Rf_alloc3DArray(REALSXP, r, r, K + 1));
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_autocov("N", R_CHAR(STRING_ELT(type, 0)), r, n, REAL(X), K, REAL(S));
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return S;
}

SEXP tessaro_cov2corr_R(SEXP S) {
  check_double_array(S);
  const int extents = dim_count(S);
  if (extents != 2 && extents != 3) invalid_argument();
  const int r = dim_extent(S, 0);
  if (dim_extent(S, 1) != r) invalid_argument();
  const int K = extents == 3 ? dim_extent(S, 2) - 1 : 0;
  check_lag_array(r, K);

  SEXP R = Rf_protect(Rf_duplicate(S));
  if (!tessaro_cov2corr(REAL(S), r, K, REAL(R))) raise_last_error(1);
  Rf_unprotect(1);
  return R;
}

SEXP tessaro_cov2sig_R(SEXP A, SEXP B, SEXP Gamma0) {
  const int r = dim_extent(Gamma0, 0);
  const double *G0 = tessaro::square_arg(Gamma0, r);
  int p = 0, q = 0;
  const double *Ap = tessaro::coef_arg(A, r, &p);
  const double *Bp = tessaro::coef_arg(B, r, &q);

  SEXP Sig = Rf_protect(Rf_allocMatrix(REALSXP, r, r));
  if (!tessaro_cov2sig(Ap, Bp, G0, p, q, r, REAL(Sig))) raise_last_error(1);
  Rf_unprotect(1);
  return Sig;
}

}  // extern "C"
