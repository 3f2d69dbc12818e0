// Utilities shared by the VARMA building blocks: the positive-semidefinite
// factorization and the allocation check of its residual array.
#ifndef TESSARO_VARMAUTILITIES_H
#define TESSARO_VARMAUTILITIES_H

#include "errors.h"

extern "C" {
// L with L * L' = S for a symmetric n x n S (leading dimensions n). flag (may be
// null) becomes 1 when L is the lower Cholesky factor (S positive definite) and
// 0 otherwise. Records its failures; never clears the last-error buffer.
bool psdFactor(const double *S, int n, double *L, unsigned char *flag);
}

namespace tessaro {

// A model is stationary when its AR radius is below 1 by more than rounding:
// a unit root (a differenced model) comes out of the eigenvalue solver as
// 1 - 1e-16 as often as 1, and would otherwise be given a "stationary" law
// of enormous variance.
constexpr double kUnitRootMargin = 1e-12;
inline bool stationary_radius(double rho) { return rho < 1.0 - kUnitRootMargin; }

}  // namespace tessaro

namespace tessaro {

// True when FindS solves (p, q, r) through the Lyapunov equation rather than
// the Yule-Walker system.
bool FindSUsesLyapunov(int p, int q, int r);

// tessaro_sim with the result X laid out with time down the rows (n x r for
// each replicate, as R's arrays of series); the shocks E keep r x n.
bool sim_rows(const double *A, const double *B, const double *Sig, const double *mu, int nmu,
              int p, int q, int r, int n, int M, const double *X0, int k0, int m0, double *X,
              double *E, glimmet_rng *rng);

// Order n_s = r (p + q + 2) of the Lyapunov route's state, or -1 when n_s or
// n_s^2 does not fit a signed 32-bit count.
int LyapunovStateOrder(int p, int q, int r);

// The residual array of psdFactor's semidefinite path could not be allocated:
// the "ALLOC(c, n)" assertion. Never returns.
[[noreturn]] inline void psd_alloc_assertion() {
  assertion_failed("ALLOC(c, n)", "VarmaUtilities", __LINE__);
}

// While a scope is alive on this thread, psdFactor does not raise its
// "ALLOC(c, n)" assertion at once: it returns false and leaves the assertion
// pending, so that the function that called it can first release its own work
// arrays and then raise it with raise_pending_psd_assertion().
class PsdAssertionScope {
 public:
  PsdAssertionScope();
  ~PsdAssertionScope();
  PsdAssertionScope(const PsdAssertionScope &) = delete;
  PsdAssertionScope &operator=(const PsdAssertionScope &) = delete;
};

// Raises the assertion left pending inside a finished scope, if any. Call it
// with no work arrays alive.
void raise_pending_psd_assertion();

// The same for FindPsi's "ALLOC(Aflp, p*rr)" assertion: inside a scope FindPsi
// returns without writing Psi and leaves the assertion pending.
class FindPsiAssertionScope {
 public:
  FindPsiAssertionScope();
  ~FindPsiAssertionScope();
  FindPsiAssertionScope(const FindPsiAssertionScope &) = delete;
  FindPsiAssertionScope &operator=(const FindPsiAssertionScope &) = delete;
};
bool find_psi_assertion_pending();
void raise_pending_find_psi_assertion();

// Runs f (which releases its own work arrays on every path) with psdFactor's
// assertion held back, then raises it if it fired; otherwise returns f's value.
template <typename F>
auto with_psd_assertion_held(F f) -> decltype(f()) {
  decltype(f()) result{};
  {
    PsdAssertionScope scope;
    result = f();
  }
  raise_pending_psd_assertion();
  return result;
}

// The same, holding FindPsi's assertion too.
template <typename F>
auto with_alloc_assertions_held(F f) -> decltype(f()) {
  decltype(f()) result{};
  {
    PsdAssertionScope psd;
    FindPsiAssertionScope psi;
    result = f();
  }
  raise_pending_psd_assertion();
  raise_pending_find_psi_assertion();
  return result;
}

}  // namespace tessaro

#endif
