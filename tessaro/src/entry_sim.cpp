// .Call entry point of the VARMA simulation, with and without exogenous
// inputs. Every argument is checked for the type and shape that is read before
// anything is allocated or a generator is obtained, so that a failing check
// leaves no generator behind and nothing is read past an object's length.

#include <cstdint>

#include "errors.h"
#include "VarmaUtilities.h"
#include "rboundary.h"

using tessaro::check_double_array;
using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::invalid_argument;

namespace {

// A double array with between lo and hi extents that account for all of its
// elements, and whose first extent is `first` (when first >= 0).
const double *array_arg(SEXP x, int lo, int hi, int first) {
  check_double_array(x);
  const int k = dim_count(x);
  if (k < lo || k > hi) invalid_argument();
  if (first >= 0 && dim_extent(x, 0) != first) invalid_argument();
  return REAL(x);
}

// The simulation with its result as r x n x M (rows false) or with time down
// the rows, n x r x M (rows true; the shocks stay r x n x M).
SEXP simulate(SEXP A_arg, SEXP B_arg, SEXP Cz_arg, SEXP Sig_arg, SEXP mu_arg, SEXP X0_arg,
              SEXP Z_arg, SEXP n_arg, SEXP M_arg, SEXP shocks_arg, SEXP rng_arg, bool rows) {
  const int r = dim_extent(Sig_arg, 0);
  const double *Sig = tessaro::square_arg(Sig_arg, r);
  int p = 0, q = 0;
  const double *A = tessaro::coef_arg(A_arg, r, &p);
  const double *B = tessaro::coef_arg(B_arg, r, &q);
  const int n = tessaro::int_arg(n_arg);
  const int M = tessaro::int_arg(M_arg);
  if (r <= 0 || n <= 0 || M <= 0) invalid_argument();
  if (static_cast<int64_t>(r) * n > INT64_C(4503599627370496) / M)
    Rf_error("problem size too large");

  int nz = 0, sz = 0;
  const double *Cz = nullptr;
  if (!Rf_isNull(Cz_arg)) {
    Cz = array_arg(Cz_arg, 3, 3, r);
    nz = dim_extent(Cz_arg, 1);
    sz = dim_extent(Cz_arg, 2);
  }
  const bool exogenous = sz != 0;

  int nmu = 0;
  const double *mu = nullptr;
  if (!exogenous && !Rf_isNull(mu_arg)) {
    mu = array_arg(mu_arg, 2, 2, r);
    nmu = dim_extent(mu_arg, 1);
  }

  int k0 = 0, m0 = 1;
  const double *X0 = nullptr;
  if (!Rf_isNull(X0_arg)) {
    X0 = array_arg(X0_arg, 2, 3, r);
    k0 = dim_extent(X0_arg, 1);
    if (dim_count(X0_arg) == 3) m0 = dim_extent(X0_arg, 2);
  }

  int mz = 1;
  const double *Z = nullptr;
  if (exogenous && !Rf_isNull(Z_arg)) {
    Z = array_arg(Z_arg, 2, 3, nz);
    if (dim_extent(Z_arg, 1) != n) invalid_argument();
    if (dim_count(Z_arg) == 3) mz = dim_extent(Z_arg, 2);
  }

  const int flag = Rf_asLogical(shocks_arg);
  const bool want_shocks = flag != 0;  // NA counts as true

  // The inputs' simulation writes r x n x M; with time down the rows its
  // result is turned into the n x r x M array (a second array).
  const bool transpose = rows && exogenous && r > 1 && n > 1;
  int nprot = 0;
  SEXP X = Rf_protect(rows && !transpose ? alloc_array3(n, r, M) : alloc_array3(r, n, M));
  ++nprot;
  SEXP Xrows = R_NilValue;
  if (transpose) {
    Xrows = Rf_protect(alloc_array3(n, r, M));
    ++nprot;
  }
  SEXP E = R_NilValue;
  if (want_shocks) {
    E = Rf_protect(alloc_array3(r, n, M));
    ++nprot;
  }

  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  bool must_free = false;
  glimmet_rng *rng = acquire_rng(rng_arg, &must_free);
  if (!rng) {
    tessaro::end_interrupt_polling(outer);
    Rf_unprotect(nprot);
    tessaro::raise_no_rng(rng_arg, "could not obtain a Glimmet random number generator");
  }
  double *Ep = want_shocks ? REAL(E) : nullptr;
  bool ok;
  {
    // An allocation assertion inside the simulation is held back until the
    // generator made here is released.
    tessaro::PsdAssertionScope psd;
    tessaro::FindPsiAssertionScope psi;
    ok = exogenous
             ? tessaro_simx(A, B, Cz, Sig, Z, mz, p, q, sz, nz, r, n, M, X0, k0, m0, REAL(X), Ep,
                            rng)
         : rows ? tessaro::sim_rows(A, B, Sig, mu, nmu, p, q, r, n, M, X0, k0, m0, REAL(X), Ep, rng)
                : tessaro_sim(A, B, Sig, mu, nmu, p, q, r, n, M, X0, k0, m0, REAL(X), Ep, rng);
  }
  if (must_free) tessaro::release_rng(rng);
  // An interrupt caught during the call is R's to handle, now that the
  // generator is released.
  tessaro::end_interrupt_polling(outer);
  tessaro::raise_pending_psd_assertion();
  tessaro::raise_pending_find_psi_assertion();
  if (!ok) raise_last_error(nprot);
  if (transpose) {
    const double *x = REAL(X);
    double *y = REAL(Xrows);
    const int64_t rn = static_cast<int64_t>(r) * n;
    for (int m = 0; m < M; ++m)
      for (int t = 0; t < n; ++t)
        for (int i = 0; i < r; ++i)
          y[m * rn + static_cast<int64_t>(i) * n + t] = x[m * rn + static_cast<int64_t>(t) * r + i];
    X = Xrows;
  }

  if (!want_shocks) {
    Rf_unprotect(nprot);
    return X;
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_VECTOR_ELT(out, 0, X);
  SET_VECTOR_ELT(out, 1, E);
  SET_STRING_ELT(names, 0, Rf_mkChar("X"));
  SET_STRING_ELT(names, 1, Rf_mkChar("E"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(nprot + 2);
  return out;
}

}  // namespace

extern "C" {

SEXP tessaro_sim_R(SEXP A_arg, SEXP B_arg, SEXP Cz_arg, SEXP Sig_arg, SEXP mu_arg, SEXP X0_arg,
                   SEXP Z_arg, SEXP n_arg, SEXP M_arg, SEXP shocks_arg, SEXP rng_arg) {
  return simulate(A_arg, B_arg, Cz_arg, Sig_arg, mu_arg, X0_arg, Z_arg, n_arg, M_arg, shocks_arg,
                  rng_arg, false);
}

// The same with the result n x r x M, as simulate() returns it.
SEXP tessaro_sim_rows_R(SEXP A_arg, SEXP B_arg, SEXP Cz_arg, SEXP Sig_arg, SEXP mu_arg,
                        SEXP X0_arg, SEXP Z_arg, SEXP n_arg, SEXP M_arg, SEXP shocks_arg,
                        SEXP rng_arg) {
  return simulate(A_arg, B_arg, Cz_arg, Sig_arg, mu_arg, X0_arg, Z_arg, n_arg, M_arg, shocks_arg,
                  rng_arg, true);
}

}  // extern "C"
