// Exact Gaussian log-likelihood of a stationary VARMA model for data with
// missing values, by the Kalman filter of the model's state-space form
// started from its stationary law (no approximation at the start).
//
// State of dimension m = r s, s = max(p, q + 1):
//   x_t = Z a_t,  Z = [I 0 ... 0];   a_{t+1} = T a_t + R e_{t+1},
// with T the block companion matrix (first block column A_1..A_s, identities
// above the diagonal) and R = [I; B_1; ...; B_{s-1}]. The stationary state
// covariance solves P = T P T' + R Sig R' (SB03MD). At each time only the
// observed components update the state; the log-likelihood adds
// -1/2 (k log 2 pi + log det F + v' F^-1 v) for the k observed values, and
// the standardised innovations L^-1 v (F = L L') are returned on request.
// Time linear in n, O(m^2 r) per step: T is applied by its blocks.
#include <cmath>
#include <cstdint>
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

constexpr double kLog2Pi = 1.8378770664093454836;

// Y := T X (m x ncol, column-major) for the block companion T of (A, p, r, s).
void apply_T(const double *A, int p, int r, int s, const double *X, double *Y, int ncol) {
  const int m = r * s;
  const int64_t rr = static_cast<int64_t>(r) * r;
  for (int c = 0; c < ncol; ++c) {
    const double *x = X + static_cast<int64_t>(c) * m;
    double *y = Y + static_cast<int64_t>(c) * m;
    for (int bi = 0; bi < s; ++bi) {
      double *yb = y + static_cast<int64_t>(bi) * r;
      // identity above the diagonal: block bi takes x's block bi + 1
      if (bi + 1 < s)
        std::memcpy(yb, x + static_cast<int64_t>(bi + 1) * r, sizeof(double) * r);
      else
        std::memset(yb, 0, sizeof(double) * r);
      if (bi < p) {  // + A_{bi+1} x's first block
        const double *Ab = A + bi * rr;
        for (int k = 0; k < r; ++k) {
          const double xk = x[k];
          for (int i = 0; i < r; ++i) yb[i] += Ab[i + static_cast<int64_t>(k) * r] * xk;
        }
      }
    }
  }
}

bool loglik_impl(const double *A, const double *B, const double *Sig, int p, int q, int r,
                 const double *Y, int n, double *loglik, double *innov) {
  clear_error();
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || Sig == nullptr || Y == nullptr ||
      loglik == nullptr || p < 0 || q < 0 || r <= 0 || n < 0)
    return fail_error("invalid argument");
  const int s = p > q + 1 ? p : q + 1;
  if (s > kIntMax / r || r > 4096 || static_cast<int64_t>(r) * s > 4096)
    return fail_error("problem size too large");
  const int m = r * s;
  const int64_t rr = static_cast<int64_t>(r) * r, mm = static_cast<int64_t>(m) * m;
  if (!tessaro::all_finite(Sig, rr) || (p > 0 && !tessaro::all_finite(A, rr * p)) ||
      (q > 0 && !tessaro::all_finite(B, rr * q)))
    return fail_error("invalid argument");
  // NaN marks a missing value; infinite values are refused. y - y is 0 for
  // a finite y, NaN otherwise: four sums tell whether all are finite.
  const int64_t rn = static_cast<int64_t>(r) * n;
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t k = 0;
  for (; k + 4 <= rn; k += 4)
    for (int l = 0; l < 4; ++l) acc[l] += Y[k + l] - Y[k + l];
  for (; k < rn; ++k) acc[0] += Y[k] - Y[k];
  bool complete = acc[0] + acc[1] + acc[2] + acc[3] == 0.0;
  if (!complete)
    for (k = 0; k < rn; ++k)
      if (std::isinf(Y[k])) return fail_error("invalid argument");
  if (p > 0) {
    const double rho = tessaro_specrad(A, r, p);
    if (std::isnan(rho)) return false;
    if (!tessaro::stationary_radius(rho)) return fail_error("nonstationary model");
  }

  // Complete data and no innovations wanted: z = (y_0..y_{p-1}, residuals)
  // has the same density as the data (a triangular map with unit diagonal)
  // and a banded covariance; its reverse LDL' factor gives the determinant
  // and the quadratic form in a few passes over the data.
  if (complete && innov == nullptr && n > 0 && n >= p) {
    Work<double> S, z, v;
    if (!tessaro::model_autocov(A, B, Sig, p, q, r, S)) return false;
    tessaro::StartupLaw law;
    if (!law.build(A, B, Sig, S, p, q, r, n)) {
      if (std::strcmp(tessaro_last_error(),
                      "cannot condition on X0: startup covariance is not positive definite") == 0)
        return fail_error("the one-step covariance is singular");
      return false;
    }
    const int nz = law.nz();
    if (!z.alloc(nz) || !v.alloc(nz)) return fail_error("allocation failed");
    law.residuals(Y, z);
    const double ll = -0.5 * (nz * kLog2Pi + law.log_density_terms(z, v));
    if (!std::isfinite(ll)) return fail_error("log-likelihood is not representable");
    *loglik = ll;
    return true;
  }

  Work<double> T, Q, P, W, Rm, RS, a, a2, Fo, v, U;
  Work<int> obs;
  if (!T.alloc(mm) || !Q.alloc(mm) || !P.alloc(mm) || !W.alloc(mm) ||
      !Rm.alloc(static_cast<size_t>(m) * r) || !RS.alloc(static_cast<size_t>(m) * r) ||
      !a.alloc(m) || !a2.alloc(m) || !Fo.alloc(rr) || !v.alloc(r) ||
      !U.alloc(static_cast<size_t>(m) * r) || !obs.alloc(r))
    return fail_error("allocation failed");

  // T explicitly (for the Lyapunov equation), R and Q = R Sig R'.
  for (int bi = 0; bi < s; ++bi) {
    if (bi < p)
      for (int k = 0; k < r; ++k)
        for (int i = 0; i < r; ++i)
          T[(static_cast<int64_t>(bi) * r + i) + static_cast<int64_t>(k) * m] =
              A[bi * rr + i + static_cast<int64_t>(k) * r];
    if (bi + 1 < s)
      for (int i = 0; i < r; ++i)
        T[(static_cast<int64_t>(bi) * r + i) + (static_cast<int64_t>(bi + 1) * r + i) * m] = 1.0;
  }
  for (int i = 0; i < r; ++i) Rm[i + static_cast<int64_t>(i) * m] = 1.0;
  for (int j = 1; j <= q && j < s; ++j)
    for (int k = 0; k < r; ++k)
      for (int i = 0; i < r; ++i)
        Rm[(static_cast<int64_t>(j) * r + i) + static_cast<int64_t>(k) * m] =
            B[(j - 1) * rr + i + static_cast<int64_t>(k) * r];
  for (int k = 0; k < r; ++k)  // RS = R Sig
    for (int c = 0; c < r; ++c) {
      const double sck = Sig[c + static_cast<int64_t>(k) * r];
      for (int i = 0; i < m; ++i) RS[i + static_cast<int64_t>(k) * m] += Rm[i + static_cast<int64_t>(c) * m] * sck;
    }
  for (int j = 0; j < m; ++j)  // Q = RS R'
    for (int k = 0; k < r; ++k) {
      const double rjk = Rm[j + static_cast<int64_t>(k) * m];
      if (rjk == 0.0) continue;
      for (int i = 0; i < m; ++i) Q[i + static_cast<int64_t>(j) * m] += RS[i + static_cast<int64_t>(k) * m] * rjk;
    }
  if (!sb03mdGateway(T, Q, m, P)) {
    if (tessaro_last_error() == nullptr) fail_error("internal error");
    return false;
  }
  for (int j = 0; j < m; ++j)  // exact symmetry
    for (int i = j + 1; i < m; ++i) {
      const double x = 0.5 * (P[i + static_cast<int64_t>(j) * m] + P[j + static_cast<int64_t>(i) * m]);
      P[i + static_cast<int64_t>(j) * m] = P[j + static_cast<int64_t>(i) * m] = x;
    }

  double ll = 0.0;
  for (int t = 0; t < n; ++t) {
    if ((t & 0xfff) == 0 && tessaro::interrupt_pending(4096.0 * m * m * (r + 2))) return false;
    const double *y = Y + static_cast<int64_t>(t) * r;
    int k = 0;
    for (int i = 0; i < r; ++i)
      if (!std::isnan(y[i])) obs[k++] = i;
    if (innov != nullptr)
      for (int i = 0; i < r; ++i) innov[static_cast<int64_t>(t) * r + i] = NAN;
    if (k > 0) {
      // v = y_o - a_o, F = P_oo = L L' (written out: k is small)
      for (int j = 0; j < k; ++j) {
        v[j] = y[obs[j]] - a[obs[j]];
        for (int i = 0; i < k; ++i) Fo[i + j * k] = P[obs[i] + static_cast<int64_t>(obs[j]) * m];
      }
      double logdet = 0.0;
      for (int j = 0; j < k; ++j) {
        double d = Fo[j + j * k];
        for (int l = 0; l < j; ++l) d -= Fo[j + l * k] * Fo[j + l * k];
        if (!(d > 0.0) || !std::isfinite(d))
          return fail_error("the one-step covariance is singular");
        d = std::sqrt(d);
        Fo[j + j * k] = d;
        logdet += std::log(d);
        for (int i = j + 1; i < k; ++i) {
          double x = Fo[i + j * k];
          for (int l = 0; l < j; ++l) x -= Fo[i + l * k] * Fo[j + l * k];
          Fo[i + j * k] = x / d;
        }
      }
      // w = L^-1 v (in v)
      double quad = 0.0;
      for (int j = 0; j < k; ++j) {
        double x = v[j];
        for (int l = 0; l < j; ++l) x -= Fo[j + l * k] * v[l];
        v[j] = x / Fo[j + j * k];
        quad += v[j] * v[j];
      }
      ll -= 0.5 * (k * kLog2Pi + quad) + logdet;
      if (innov != nullptr)
        for (int j = 0; j < k; ++j) innov[static_cast<int64_t>(t) * r + obs[j]] = v[j];
      // U = P_{:,o} L^-T (m x k): a += U w, P -= U U'
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < m; ++i) {
          double x = P[i + static_cast<int64_t>(obs[j]) * m];
          for (int l = 0; l < j; ++l) x -= U[i + static_cast<int64_t>(l) * m] * Fo[j + l * k];
          U[i + static_cast<int64_t>(j) * m] = x / Fo[j + j * k];
        }
      for (int j = 0; j < k; ++j) {
        const double w = v[j];
        const double *u = U + static_cast<int64_t>(j) * m;
        for (int i = 0; i < m; ++i) a[i] += u[i] * w;
      }
      for (int c = 0; c < m; ++c)
        for (int j = 0; j < k; ++j) {
          const double uc = U[c + static_cast<int64_t>(j) * m];
          const double *u = U + static_cast<int64_t>(j) * m;
          double *pc = P + static_cast<int64_t>(c) * m;
          for (int i = 0; i < m; ++i) pc[i] -= u[i] * uc;
        }
    }
    if (t + 1 == n) break;
    // a := T a; P := T P T' + Q (T applied by blocks; P stays symmetric)
    apply_T(A, p, r, s, a, a2, 1);
    std::memcpy(a.get(), a2.get(), sizeof(double) * m);
    apply_T(A, p, r, s, P, W, m);  // W = T P
    for (int j = 0; j < m; ++j)  // P = W' (the transpose of T P)
      for (int i = 0; i < m; ++i) P[i + static_cast<int64_t>(j) * m] = W[j + static_cast<int64_t>(i) * m];
    apply_T(A, p, r, s, P, W, m);  // W = T (T P)' = T P T'
    for (int64_t i = 0; i < mm; ++i) P[i] = W[i] + Q[i];
  }
  if (!std::isfinite(ll)) return fail_error("log-likelihood is not representable");
  *loglik = ll;
  return true;
}

}  // namespace

extern "C" bool tessaro_loglik(const double *A, const double *B, const double *Sig, int p, int q,
                               int r, const double *Y, int n, double *loglik, double *innov) {
  return tessaro::with_alloc_assertions_held(
      [&] { return loglik_impl(A, B, Sig, p, q, r, Y, n, loglik, innov); });
}
