// .Call entry points of the Slepian process: the factor of the innovation
// covariance, the lag covariance and the simulation. The factor is computed
// once from (B, S, mu) and handed back by the caller to the other two, which
// build their record straight from R's arrays. Every argument's type and shape
// are checked before anything is read.
#include <cstdint>

#include "rboundary.h"
#include "slepian.h"

namespace {

[[noreturn]] void invalid_model() { Rf_error("invalid Slepian model dimensions or types"); }

// A double matrix of exactly n x n elements with a dim attribute (n, n).
bool square_double(SEXP x, int n) {
  if (TYPEOF(x) != REALSXP) return false;
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2) return false;
  if (INTEGER(dim)[0] != n || INTEGER(dim)[1] != n) return false;
  return Rf_xlength(x) == static_cast<R_xlen_t>(n) * n;
}

// The dimension n of a Slepian model given as two n x n double matrices and a
// mean of n doubles; raises "invalid Slepian model dimensions or types"
// otherwise.
int slepian_args_dimension(SEXP first, SEXP second, SEXP mu) {
  if (TYPEOF(first) != REALSXP || TYPEOF(second) != REALSXP || TYPEOF(mu) != REALSXP)
    invalid_model();
  SEXP dim = Rf_getAttrib(first, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2) invalid_model();
  const int n = INTEGER(dim)[0];
  if (n <= 0 || !square_double(first, n) || !square_double(second, n) || Rf_xlength(mu) != n)
    invalid_model();
  return n;
}

// The simulation with its result n x nt x nsim (rows false) or with time
// down the rows, nt x n x nsim (rows true).
SEXP simulate(SEXP B, SEXP factor, SEXP mu, SEXP t, SEXP nsim, SEXP rng, bool rows) {
  const int n = slepian_args_dimension(B, factor, mu);
  if (TYPEOF(t) != REALSXP) Rf_error("invalid Slepian simulation");
  const R_xlen_t len = Rf_xlength(t);
  const int m = Rf_asInteger(nsim);
  if (len <= 0 || m <= 0 || m == NA_INTEGER) Rf_error("invalid Slepian simulation");
  if (len > 2147483647) Rf_error("problem size too large");
  const int nt = static_cast<int>(len);
  if (static_cast<int64_t>(nt) * n > INT64_C(4503599627370496) / m)
    Rf_error("problem size too large");

  SEXP out = Rf_protect(rows ? alloc_array3(nt, n, m) : alloc_array3(n, nt, m));
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  bool must_free = false;
  glimmet_rng *g = acquire_rng(rng, &must_free);
  if (g == nullptr) {
    tessaro::end_interrupt_polling(outer);
    Rf_unprotect(1);
    tessaro::raise_no_rng(rng, "could not obtain a Glimmet generator");
  }
  tessaro_slepian model{n, REAL(B), REAL(mu), REAL(factor), nullptr};
  const bool ok = rows ? tessaro::slepian_sim_rows(&model, REAL(t), nt, m, REAL(out), g)
                       : tessaro_slepian_sim(&model, REAL(t), nt, m, REAL(out), g);
  if (must_free) tessaro::release_rng(g);
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return out;
}

}  // namespace

extern "C" {

SEXP tessaro_slepian_factor_R(SEXP B, SEXP cov, SEXP mu) {
  const int n = slepian_args_dimension(B, cov, mu);
  SEXP L = Rf_protect(Rf_allocMatrix(REALSXP, n, n));
  tessaro_slepian *model = tessaro_slepian_create(REAL(B), REAL(cov), REAL(mu), n);
  if (model == nullptr) raise_last_error(1);
  double *dst = REAL(L);
  const R_xlen_t nn = static_cast<R_xlen_t>(n) * n;
  for (R_xlen_t i = 0; i < nn; ++i) dst[i] = model->factor[i];
  tessaro_slepian_free(model);
  Rf_unprotect(1);
  return L;
}

SEXP tessaro_slepian_acvf_R(SEXP B, SEXP factor, SEXP mu, SEXP cov, SEXP lags) {
  const int n = slepian_args_dimension(B, factor, mu);
  const int nl = tessaro::lags_arg_length(lags, n);
  slepian_args_dimension(B, cov, mu);
  SEXP out = Rf_protect(alloc_array3(n, n, nl));
  tessaro_slepian model{n, REAL(B), REAL(mu), REAL(factor), REAL(cov)};
  if (!tessaro_slepian_acvf(&model, REAL(lags), nl, REAL(out))) raise_last_error(1);
  Rf_unprotect(1);
  return out;
}

SEXP tessaro_slepian_sim_R(SEXP B, SEXP factor, SEXP mu, SEXP t, SEXP nsim, SEXP rng) {
  return simulate(B, factor, mu, t, nsim, rng, false);
}

// The same with the result nt x n x nsim, as simulate() returns it.
SEXP tessaro_slepian_sim_rows_R(SEXP B, SEXP factor, SEXP mu, SEXP t, SEXP nsim, SEXP rng) {
  return simulate(B, factor, mu, t, nsim, rng, true);
}

}  // extern "C"
