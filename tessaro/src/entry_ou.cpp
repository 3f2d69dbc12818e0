// .Call entry points of the OU family: model validation, lag covariances,
// spectral radius and simulation. The model arguments (persistence times or a
// drift matrix, stationary covariance, mean) are checked for type and shape
// here, so that nothing is read past an object.
#include <Rinternals.h>

#include <cstdint>

#include "VarmaUtilities.h"
#include "ou.h"
#include "rboundary.h"
#include "tessaro.h"

namespace {

[[noreturn]] void invalid_model_args() { Rf_error("invalid OU model dimensions or types"); }

// Dimension n of the model arguments, or an R error.
int ou_args_dimension(SEXP tau_or_drift, SEXP cov, SEXP mu) {
  if (TYPEOF(tau_or_drift) != REALSXP || TYPEOF(cov) != REALSXP || TYPEOF(mu) != REALSXP)
    invalid_model_args();
  if (tessaro::dim_count(cov) != 2) invalid_model_args();
  const int n = tessaro::dim_extent(cov, 0);
  if (n <= 0 || tessaro::dim_extent(cov, 1) != n) invalid_model_args();
  if (Rf_xlength(mu) != n) invalid_model_args();
  const int k = tessaro::dim_count(tau_or_drift);
  const bool no_dim = Rf_isNull(Rf_getAttrib(tau_or_drift, R_DimSymbol));
  if (no_dim) {
    if (Rf_xlength(tau_or_drift) != n) invalid_model_args();
  } else if (k != 2 || tessaro::dim_extent(tau_or_drift, 0) != n ||
             tessaro::dim_extent(tau_or_drift, 1) != n) {
    invalid_model_args();
  }
  return n;
}

// The model record of arguments that passed ou_args_dimension: a drift matrix
// when the first argument has two extents, persistence times otherwise.
tessaro_ou *ou_from_args(SEXP tau_or_drift, SEXP cov, SEXP mu, int n) {
  if (tessaro::dim_count(tau_or_drift) == 2)
    return tessaro_ou_create_drift(REAL(tau_or_drift), REAL(cov), REAL(mu), n);
  return tessaro_ou_create(REAL(tau_or_drift), REAL(cov), REAL(mu), n);
}

// The simulation with its result n x nt x nsim (rows false) or with time
// down the rows, nt x n x nsim (rows true).
SEXP simulate(SEXP tau_or_drift, SEXP cov, SEXP mu, SEXP t, SEXP nsim, SEXP rng, bool rows) {
  const int n = ou_args_dimension(tau_or_drift, cov, mu);
  if (TYPEOF(t) != REALSXP || Rf_xlength(t) <= 0 || Rf_xlength(t) > 2147483647)
    Rf_error("invalid OU simulation");
  const int nt = static_cast<int>(Rf_xlength(t));
  const int m = Rf_asInteger(nsim);  // NA (INT_MIN) for anything without a number
  if (m <= 0) Rf_error("invalid OU simulation");
  // The result must be an R vector: at most 2^52 elements.
  if (static_cast<double>(n) * nt * m > 4503599627370496.0) Rf_error("problem size too large");

  SEXP result = Rf_protect(rows ? alloc_array3(nt, n, m) : alloc_array3(n, nt, m));
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  bool must_free = false, no_generator = false, ok = false;
  {
    // An allocation assertion of the positive-semidefinite factor, in the
    // model's construction or in the simulation, is held back until the model
    // record and the generator made here are released.
    tessaro::PsdAssertionScope psd;
    tessaro_ou *model = ou_from_args(tau_or_drift, cov, mu, n);
    // Every argument is checked before a generator is obtained.
    if (model && tessaro::ou_sim_check(model, REAL(t), nt, m, REAL(result))) {
      glimmet_rng *gen = acquire_rng(rng, &must_free);
      no_generator = gen == nullptr;
      if (gen) ok = tessaro::ou_sim_checked(model, REAL(t), nt, m, REAL(result), rows, gen);
      if (must_free) tessaro::release_rng(gen);
    }
    tessaro_ou_free(model);
  }
  tessaro::end_interrupt_polling(outer);
  tessaro::raise_pending_psd_assertion();
  if (no_generator) {
    Rf_unprotect(1);
    tessaro::raise_no_rng(rng, "could not obtain a Glimmet generator");
  }
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return result;
}

}  // namespace

extern "C" {

SEXP tessaro_ou_validate_R(SEXP tau_or_drift, SEXP cov, SEXP mu) {
  const int n = ou_args_dimension(tau_or_drift, cov, mu);
  tessaro_ou *model = ou_from_args(tau_or_drift, cov, mu, n);
  if (!model) raise_last_error(0);
  tessaro_ou_free(model);
  return R_NilValue;
}

SEXP tessaro_ou_acvf_R(SEXP tau_or_drift, SEXP cov, SEXP mu, SEXP lags) {
  const int n = ou_args_dimension(tau_or_drift, cov, mu);
  const int L = tessaro::lags_arg_length(lags, n);
  SEXP result = Rf_protect(alloc_array3(n, n, L));
  tessaro_ou *model = ou_from_args(tau_or_drift, cov, mu, n);
  const bool ok = model && tessaro_ou_acvf(model, REAL(lags), L, REAL(result));
  tessaro_ou_free(model);
  if (!ok) raise_last_error(1);
  Rf_unprotect(1);
  return result;
}

SEXP tessaro_ou_specrad_R(SEXP tau_or_drift, SEXP cov, SEXP mu, SEXP gap) {
  const int n = ou_args_dimension(tau_or_drift, cov, mu);
  if (TYPEOF(gap) != REALSXP || Rf_xlength(gap) != 1) Rf_error("gap must be a real scalar");
  tessaro_ou *model = ou_from_args(tau_or_drift, cov, mu, n);
  if (!model) raise_last_error(0);
  const double v = tessaro_ou_specrad(model, REAL(gap)[0]);
  tessaro_ou_free(model);
  if (ISNAN(v)) raise_last_error(0);
  return Rf_ScalarReal(v);
}

SEXP tessaro_ou_sim_R(SEXP tau_or_drift, SEXP cov, SEXP mu, SEXP t, SEXP nsim, SEXP rng) {
  return simulate(tau_or_drift, cov, mu, t, nsim, rng, false);
}

// The same with the result nt x n x nsim, as simulate() returns it.
SEXP tessaro_ou_sim_rows_R(SEXP tau_or_drift, SEXP cov, SEXP mu, SEXP t, SEXP nsim, SEXP rng) {
  return simulate(tau_or_drift, cov, mu, t, nsim, rng, true);
}

}  // extern "C"
