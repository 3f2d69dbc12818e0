// Theoretical autocovariances of a stationary VARMA model, and the inverse
// problem: the innovation covariance that yields a given marginal covariance.
#include <algorithm>
#include <cmath>

#include "VYW.h"
#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

namespace {

// k + 1 blocks of a given size fit a signed 32-bit count.
bool blocks_fit(int block, int k) { return k < kIntMax && fits_product(block, k + 1); }

// The 32-bit counts of the second-moment solver that FindS picks for (p, q, r)
// fit. Requires r^2 (p + 1) and r^2 (q + 1) to fit already.
bool solver_counts_fit(int p, int q, int r) {
  if (p == 0) return true;  // only C and G, (q + 1) r^2 each
  if (tessaro::FindSUsesLyapunov(p, q, r)) return tessaro::LyapunovStateOrder(p, q, r) >= 0;
  return VYWSystemOrder(p, r) >= 0;
}

}  // namespace

extern "C" {

bool tessaro_acvf(const double *A, const double *B, const double *Sig, int p, int q, int r,
                  double *S, int n) {
  clear_error();
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || Sig == nullptr || S == nullptr ||
      q < 0 || n < 0 || p < 0 || r <= 0)
    return fail_error("invalid argument");
  if (!fits_product(r, r)) return fail_error("problem size too large");
  const int rr = r * r;
  if (!blocks_fit(rr, p) || !blocks_fit(rr, q) || !blocks_fit(rr, n) || !solver_counts_fit(p, q, r))
    return fail_error("problem size too large");

  const double rho = tessaro_specrad(A, r, p);
  if (std::isnan(rho)) return false;
  if (!tessaro::stationary_radius(rho)) return fail_error("nonstationary model");

  // FindS always writes p + 1 blocks; a shorter request gets them in S'.
  Work<double> Stmp, C, G;
  if (n < p && !Stmp.alloc(static_cast<size_t>(p + 1) * rr)) return fail_error("allocation failed");
  double *Sp = n < p ? Stmp.get() : S;
  if (!C.alloc(static_cast<size_t>(q + 1) * rr) || !G.alloc(static_cast<size_t>(q + 1) * rr))
    return fail_error("allocation failed");

  if (!FindS(A, B, Sig, p, q, r, Sp, C, G)) return fail_error("internal error");

  if (p >= 1) {
    // Gamma_k = G_k [k <= q] + sum_{i=1}^p A_i Gamma_{k-i} beyond lag p.
    const double one = 1.0;
    for (int k = p + 1; k <= n; ++k) {
      double *Sk = S + k * rr;
      if (k <= q) {
        for (int e = 0; e < rr; ++e) Sk[e] = G[k * rr + e];
      } else {
        for (int e = 0; e < rr; ++e) Sk[e] = 0.0;
      }
      for (int i = 1; i <= p; ++i)
        dgemm_("N", "N", &r, &r, &r, &one, A + (i - 1) * rr, &r, S + (k - i) * rr, &r, &one, Sk, &r,
               1, 1);
    }
    if (Sp != S)
      for (int e = 0; e < (n + 1) * rr; ++e) S[e] = Sp[e];
  } else {
    // p = 0: Gamma_k = G_k up to lag q, zero beyond.
    const int m = n < q ? n : q;
    for (int e = 0; e < (m + 1) * rr; ++e) S[e] = G[e];
    for (int e = (m + 1) * rr; e < (n + 1) * rr; ++e) S[e] = 0.0;
  }
  return true;
}

// The whole computation of tessaro_cov2sig; its work arrays are released when
// it returns.
static bool cov2sig_impl(const double *A, const double *B, const double *Gamma0, int p, int q,
                         int r, double *Sig) {
  clear_error();
  if (p < 0 || q < 0 || r <= 0 || Gamma0 == nullptr || Sig == nullptr || (p != 0 && A == nullptr) ||
      (q != 0 && B == nullptr))
    return fail_error("invalid argument");

  // Every count here and in the Yule-Walker machinery (N^2, r^4, r^4 (p - 1),
  // 4N, 1000N) must fit a signed 32-bit integer.
  if (p == kIntMax || q == kIntMax || !fits_product(r, r))
    return fail_error("problem size too large");
  const int n = r * r;
  const int a = kIntMax / n;
  if (p + 1 > a || q + 1 > a || (p >= 1 && n > a)) return fail_error("problem size too large");
  const int m = r * (r + 1) / 2;
  const int N = p >= 1 ? m + (p - 1) * n : m;
  if (N > std::min(kIntMax / N, 536870911)) return fail_error("problem size too large");

  if (!tessaro::all_finite(B, static_cast<long long>(q) * n))
    return fail_error("nonfinite coefficient");
  for (int j = 0; j < r; ++j)
    for (int i = j; i < r; ++i)
      if (!std::isfinite(Gamma0[j * r + i])) return fail_error("nonfinite covariance");

  Work<double> Ghat, Sighat, F;
  Work<int> e;
  Work<double> Ahat, Bhat, Sw, C, G;
  if (!Ghat.alloc(n) || !Sighat.alloc(n) || !F.alloc(n) || !e.alloc(r) ||
      (p >= 1 && !Ahat.alloc(static_cast<size_t>(p) * n)) ||
      (q >= 1 && !Bhat.alloc(static_cast<size_t>(q) * n)) ||
      !Sw.alloc(static_cast<size_t>(p + 1) * n) || !C.alloc(static_cast<size_t>(q + 1) * n) ||
      !G.alloc(static_cast<size_t>(q + 1) * n))
    return fail_error("allocation failed");

  // D = diag(2^e_j) brings every marginal variance into [0.5, 4); scaling by
  // powers of two is exact.
  for (int j = 0; j < r; ++j) {
    const double d = Gamma0[j * r + j];
    if (d < 0.0)
      return fail_error("covariance is not positive semidefinite: negative marginal variance");
    e[j] = d == 0.0 ? 0 : std::ilogb(d) / 2;
  }

  // A_i -> D^-1 A_i D and B_j -> D^-1 B_j D: the process D^-1 x_t.
  const int pq = std::max(p, q);
  for (int i = 0; i < pq; ++i)
    for (int k = 0; k < r; ++k)
      for (int l = 0; l < r; ++l) {
        const int at = i * n + k * r + l;
        const int shift = e[k] - e[l];
        if (i < p) Ahat[at] = std::ldexp(A[at], shift);
        if (i < q) Bhat[at] = std::ldexp(B[at], shift);
        if (i < p && (!std::isfinite(Ahat[at]) || (Ahat[at] == 0.0 && A[at] != 0.0)))
          return fail_error("scaled coefficient is not representable");
        if (i < q && (!std::isfinite(Bhat[at]) || (Bhat[at] == 0.0 && B[at] != 0.0)))
          return fail_error("scaled coefficient is not representable");
      }

  const double rho = tessaro_specrad(Ahat, r, p);
  if (std::isnan(rho) || !tessaro::stationary_radius(rho)) {
    if (tessaro_last_error() == nullptr) fail_error("nonstationary model");
    return false;
  }

  // Target D^-1 Gamma0 D^-1, from the lower triangle.
  for (int k = 0; k < r; ++k)
    for (int l = k; l < r; ++l) {
      const double v = Gamma0[k * r + l];
      const double t = std::ldexp(v, -e[l] - e[k]);
      if (v != 0.0) {
        if (Gamma0[l * r + l] == 0.0 || Gamma0[k * r + k] == 0.0)
          return fail_error("covariance is not positive semidefinite: nonzero zero-variance row");
        if (!std::isfinite(t) || t == 0.0) return fail_error("covariance scale range is too large");
      }
      Ghat[k * r + l] = t;
      Ghat[l * r + k] = t;
    }
  if (!psdFactor(Ghat, r, F, nullptr)) return false;

  if (!VYWInverse(Ahat, Bhat, Ghat, p, q, r, Sighat)) return false;

  // No valid Sig produces Gamma0 unless the solution is positive semidefinite;
  // a singular one is replaced by its reconstruction F F', which is exactly
  // symmetric and semidefinite.
  unsigned char definite = 0;
  if (!psdFactor(Sighat, r, F, &definite)) return false;
  if (!definite) {
    const double one = 1.0, zero = 0.0;
    const int inc = 1;
    dsyrk_("Low", "NoT", &r, &r, &one, F, &r, &zero, Sighat, &r, 1, 1);
    for (int j = 0; j + 1 < r; ++j) {
      const int len = r - 1 - j;
      dcopy_(&len, Sighat + j * r + j + 1, &inc, Sighat + (j + 1) * r + j, &r);
    }
  }

  // Forward check: the solved covariance must reproduce the target.
  if (!VYWFactorizeSolve(Ahat, Bhat, Sighat, p, q, r, Sw, C, G))
    return fail_error("forward covariance check failed");
  const double tol = (1000 * N) * dlamch_("E", 1);
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(Sw[i]) || std::fabs(Sw[i] - Ghat[i]) > tol)
      return fail_error("forward covariance check failed");
    const double s = std::ldexp(Sighat[i], e[i % r] + e[i / r]);
    if (!std::isfinite(s) || (s == 0.0 && Sighat[i] != 0.0))
      return fail_error("innovation covariance is outside the representable range");
    Sighat[i] = s;
  }
  for (int i = 0; i < n; ++i) Sig[i] = Sighat[i];
  return true;
}

bool tessaro_cov2sig(const double *A, const double *B, const double *Gamma0, int p, int q, int r,
                     double *Sig) {
  return tessaro::with_psd_assertion_held(
      [&] { return cov2sig_impl(A, B, Gamma0, p, q, r, Sig); });
}

}  // extern "C"
