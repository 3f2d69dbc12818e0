// Orthogonalised impulse responses for an ordering of the series, and the
// forecast-error variance decomposition they give.
#include <cmath>
#include <cstdio>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

namespace {

// True when order holds each of 0..r-1 once.
bool is_permutation(const int *order, int r, int *seen) {
  for (int i = 0; i < r; ++i) seen[i] = 0;
  for (int i = 0; i < r; ++i) {
    if (order[i] < 0 || order[i] >= r || seen[order[i]]) return false;
    seen[order[i]] = 1;
  }
  return true;
}

// F with F F' = Sig. Without an ordering: psdFactor's factor (the Cholesky
// factor of a positive definite Sig, a pivoted one of a semidefinite Sig).
// With one: the Cholesky factor of Sig with its rows and columns taken in
// that order, put back in the series' own order, so that F[order[i],
// order[j]] = 0 for j > i and the shock of series order[0] is the first.
bool shock_factor(const double *Sig, int r, const int *order, double *F, double *W) {
  if (order == nullptr) return psdFactor(Sig, r, F, nullptr);
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) W[j * r + i] = Sig[order[j] * r + order[i]];
  int info = 0;
  dpotrf_("L", &r, W, &r, &info, 1);
  if (info != 0) return fail_error("Sig is not positive definite");
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) F[order[j] * r + order[i]] = i >= j ? W[j * r + i] : 0.0;
  return true;
}

bool fevd_impl(const double *A, const double *B, const double *Sig, int p, int q, int r, int n,
               const int *order, bool cumulative, double *Theta, double *Share) {
  clear_error();
  if (p < 0 || q < 0 || n < 0 || r <= 0 || Sig == nullptr || (p > 0 && A == nullptr) ||
      (q > 0 && B == nullptr) || (Theta == nullptr && Share == nullptr))
    return fail_error("invalid argument");
  if (n == kIntMax || !fits_product(r, r) || !fits_product(r * r, n + 1))
    return fail_error("problem size too large");
  const int rr = r * r;
  Work<int> seen;
  if (order != nullptr) {
    if (!seen.alloc(r)) return fail_error("allocation failed");
    if (!is_permutation(order, r, seen)) return fail_error("order is not a permutation of 0..r-1");
  }
  if (!tessaro::all_finite(A, static_cast<long long>(p) * rr) ||
      !tessaro::all_finite(B, static_cast<long long>(q) * rr))
    return fail_error("nonfinite coefficient");
  if (!tessaro::all_finite(Sig, rr)) return fail_error("Sig must be finite");

  const size_t total = static_cast<size_t>(n + 1) * rr;
  Work<double> Psi, F, W, Own, acc;
  if (!Psi.alloc(total) || !F.alloc(rr) || !W.alloc(rr) ||
      (Theta == nullptr && !Own.alloc(total)) || (Share != nullptr && !acc.alloc(rr)))
    return fail_error("allocation failed");
  double *T = Theta != nullptr ? Theta : Own.get();

  if (!tessaro_psi(A, B, p, q, r, n, Psi)) return false;
  if (!shock_factor(Sig, r, order, F, W)) return false;

  // Theta_s = Psi_s F.
  const double one = 1.0, zero = 0.0;
  for (int s = 0; s <= n; ++s)
    dgemm_("N", "N", &r, &r, &r, &one, Psi + static_cast<size_t>(s) * rr, &r, F, &r, &zero,
           T + static_cast<size_t>(s) * rr, &r, 1, 1);

  // Share of shock j in the (s + 1)-step forecast-error variance of series i:
  // sum_{u <= s} Theta_u(i, j)^2 over its sum over all shocks.
  if (Share != nullptr) {
    for (int s = 0; s <= n; ++s) {
      const double *Ts = T + static_cast<size_t>(s) * rr;
      double *Ss = Share + static_cast<size_t>(s) * rr;
      for (int e = 0; e < rr; ++e) acc[e] += Ts[e] * Ts[e];
      for (int i = 0; i < r; ++i) {
        double mse = 0.0;
        for (int j = 0; j < r; ++j) mse += acc[j * r + i];
        if (!std::isfinite(mse)) {
          char msg[96];
          std::snprintf(msg, sizeof msg,
                        "forecast-error variance of horizon %d is not representable", s + 1);
          return fail_error(msg);
        }
        if (mse == 0.0) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "series %d has no forecast-error variance at horizon %d",
                        i + 1, s + 1);
          return fail_error(msg);
        }
        for (int j = 0; j < r; ++j) Ss[j * r + i] = acc[j * r + i] / mse;
      }
    }
  }

  // Cumulative responses: Theta_0 + ... + Theta_s.
  if (cumulative && Theta != nullptr)
    for (int s = 1; s <= n; ++s)
      for (int e = 0; e < rr; ++e)
        Theta[static_cast<size_t>(s) * rr + e] += Theta[static_cast<size_t>(s - 1) * rr + e];
  return true;
}

}  // namespace

extern "C" {

bool tessaro_fevd(const double *A, const double *B, const double *Sig, int p, int q, int r, int n,
                  const int *order, bool cumulative, double *Theta, double *Share) {
  return tessaro::with_psd_assertion_held(
      [&] { return fevd_impl(A, B, Sig, p, q, r, n, order, cumulative, Theta, Share); });
}

}  // extern "C"
