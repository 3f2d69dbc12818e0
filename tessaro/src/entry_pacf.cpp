// .Call entry points of the partial autocorrelations and of the
// forecast-error variance decomposition. Every argument is checked for the
// type and shape that is read, and every result size before the result is
// allocated.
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

// A logical scalar, TRUE or FALSE.
bool flag_arg(SEXP x) {
  if (TYPEOF(x) != LGLSXP || Rf_length(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) invalid_argument();
  return LOGICAL(x)[0] != 0;
}

}  // namespace

extern "C" {

// Autocovariances Gamma_0..Gamma_K (r x r x (K + 1)) -> the partial
// autocorrelation matrices of lags 1..K (r x r x K).
SEXP tessaro_pacf_R(SEXP S) {
  check_double_array(S);
  if (dim_count(S) != 3) invalid_argument();
  const int r = dim_extent(S, 0);
  if (dim_extent(S, 1) != r || dim_extent(S, 2) < 1) invalid_argument();
  const int K = dim_extent(S, 2) - 1;
  // The argument's own length bounds r^2 (K + 1); a zero r is left to the
  // library's refusal.
  if (r > 0 && (!fits_product(r, r) || !fits_product(r * r, K + 1))) too_large();

  SEXP P = Rf_protect(Rf_alloc3DArray(REALSXP, r, r, K));
  if (!tessaro_pacf(REAL(S), r, K, REAL(P), nullptr)) raise_last_error(1);
  Rf_unprotect(1);
  return P;
}

// (A, B, Sig, n, order, cumulative, shares) -> list(responses, shares): the
// orthogonalised responses Theta_0..Theta_n (cumulated on request) for the
// factor of Sig in the 0-based ordering `order` (NULL: psdFactor's factor),
// and when `shares` is TRUE the variance shares of horizons 1..n + 1 (else
// NULL in their place).
SEXP tessaro_fevd_R(SEXP A, SEXP B, SEXP Sig, SEXP n_arg, SEXP order_arg, SEXP cumulative_arg,
                    SEXP shares_arg) {
  const int r = dim_extent(Sig, 0);
  const double *S = tessaro::square_arg(Sig, r);
  int p = 0, q = 0;
  const double *Ap = tessaro::coef_arg(A, r, &p);
  const double *Bp = tessaro::coef_arg(B, r, &q);
  const int n = tessaro::int_arg(n_arg);
  const int *order = nullptr;
  if (!Rf_isNull(order_arg)) {
    if (TYPEOF(order_arg) != INTSXP || Rf_xlength(order_arg) != r) invalid_argument();
    order = INTEGER(order_arg);
  }
  const bool cumulative = flag_arg(cumulative_arg);
  const bool shares = flag_arg(shares_arg);
  if (n < 0) invalid_argument();
  if (n == kIntMax) too_large();
  if (r > 0 && (!fits_product(r, r) || !fits_product(r * r, n + 1))) too_large();

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SEXP Theta = Rf_protect(Rf_alloc3DArray(REALSXP, r, r, n + 1));
  SET_VECTOR_ELT(out, 0, Theta);
  Rf_unprotect(1);
  SEXP Share = R_NilValue;
  if (shares) {
    Share = Rf_protect(Rf_alloc3DArray(REALSXP, r, r, n + 1));
    SET_VECTOR_ELT(out, 1, Share);
    Rf_unprotect(1);
  }
  if (!tessaro_fevd(Ap, Bp, S, p, q, r, n, order, cumulative, REAL(Theta),
                    shares ? REAL(Share) : nullptr))
    raise_last_error(1);
  Rf_unprotect(1);
  return out;
}

}  // extern "C"
