// VARMA series from shocks given by the caller, and the shocks of a model
// given data (the other direction).
//
// tessaro_filter runs x_t = sum_i A_i x_{t-i} + e_t + sum_j B_j e_{t-j} from
// given first values, with every shock supplied: resampled residuals, heavy
// tails or a scenario. tessaro_residuals gives the shocks' conditional means
// given the data (StartupLaw); from time max(p, q) on they satisfy the
// recursion with the data exactly, so the data, its first values and its
// residuals reproduce the data through tessaro_filter.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "condition.h"
#include "errors.h"
#include "interrupt.h"
#include "tessaro.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

bool residuals_impl(const double *A, const double *B, const double *Sig, int p, int q, int r,
                    const double *Y, int n, double *E) {
  clear_error();
  if (E == nullptr) return fail_error("invalid argument");
  if (!tessaro::check_model_data(A, B, Sig, p, q, r, Y, n, 1, false)) return false;
  tessaro::EndLaw end;
  if (!end.build(A, B, Sig, p, q, r, Y, n, "residuals are not representable")) return false;
  // Times 0..n-1; shocks before p - m (possible without a stationary law,
  // when p > q) appear in no residual: their conditional mean is zero.
  const int m = end.law.m();
  for (int64_t t = 0; t < n; ++t) {
    double *et = E + t * r;
    if (t < p - m)
      std::memset(et, 0, sizeof(double) * r);
    else
      std::memcpy(et, end.shock_mean(t), sizeof(double) * r);
  }
  if (!tessaro::all_finite(E, static_cast<int64_t>(r) * n))
    return fail_error("residuals are not representable: the MA part is not invertible");
  return true;
}

}  // namespace

extern "C" {

bool tessaro_filter(const double *A, const double *B, int p, int q, int r, int n, int M,
                    const double *X0, int k0, int m0, const double *E, int me, double *X) {
  clear_error();
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || X == nullptr || E == nullptr ||
      p < 0 || q < 0 || r <= 0 || n <= 0 || M <= 0 || k0 < 0 || k0 > n || k0 < p ||
      (k0 > 0 && X0 == nullptr) || (m0 != 1 && m0 != M) || (me != 1 && me != M))
    return fail_error("invalid argument");
  const int L = kIntMax / r;
  if (n > L || static_cast<int64_t>(r) * r * (p > q ? p : q) > kIntMax)
    return fail_error("problem size too large");
  const int64_t rn = static_cast<int64_t>(r) * n, rr = static_cast<int64_t>(r) * r;
  if ((k0 > 0 && !tessaro::all_finite(X0, static_cast<int64_t>(r) * k0 * m0)) ||
      !tessaro::all_finite(E, rn * me) || (p > 0 && !tessaro::all_finite(A, rr * p)) ||
      (q > 0 && !tessaro::all_finite(B, rr * q)))
    return fail_error("invalid argument");
  for (int m = 0; m < M; ++m) {
    if (tessaro::interrupt_pending(static_cast<double>(rn) * r * (p + q + 1))) return false;
    double *x = X + m * rn;
    const double *e = E + (me == 1 ? 0 : m) * rn;
    if (k0 > 0)
      std::memcpy(x, X0 + (m0 == 1 ? 0 : m) * static_cast<int64_t>(r) * k0,
                  sizeof(double) * static_cast<size_t>(r) * k0);
    for (int64_t t = k0; t < n; ++t) {
      double *xt = x + t * r;
      const double *et = e + t * r;
      for (int i = 0; i < r; ++i) xt[i] = et[i];
      for (int j = 1; j <= q && j <= t; ++j) {
        const double *Bj = B + (j - 1) * rr, *ej = e + (t - j) * r;
        for (int c = 0; c < r; ++c)
          for (int i = 0; i < r; ++i) xt[i] += Bj[i + c * r] * ej[c];
      }
      for (int k = 1; k <= p; ++k) {
        const double *Ak = A + (k - 1) * rr, *xk = x + (t - k) * r;
        for (int c = 0; c < r; ++c)
          for (int i = 0; i < r; ++i) xt[i] += Ak[i + c * r] * xk[c];
      }
    }
  }
  // An explosive model may overflow: the first time at which a replicate is
  // no longer finite.
  int64_t first = n;
  for (int m = 0; m < M; ++m)
    for (int64_t t = k0; t < first; ++t)
      if (!tessaro::all_finite(X + m * rn + t * r, r)) first = t;
  if (first < n) {
    char msg[120];
    std::snprintf(msg, sizeof msg, "values overflow from time %lld on (explosive model)",
                  static_cast<long long>(first) + 1);
    return fail_error(msg);
  }
  return true;
}

bool tessaro_residuals(const double *A, const double *B, const double *Sig, int p, int q, int r,
                       const double *Y, int n, double *E) {
  return tessaro::with_alloc_assertions_held(
      [&] { return residuals_impl(A, B, Sig, p, q, r, Y, n, E); });
}

}  // extern "C"
