// Forecasts of a VARMA model given data: the conditional mean of the next H
// values and the covariance of their errors, by exact Gaussian conditioning
// on the n given values (a stationary model), or on their moving-average
// residuals (a model that is not stationary, whose first p values are taken
// as given).
//
// The shocks of times p-m..p-1 (F) have a normal law given the data
// (StartupLaw); every later shock is w_t - sum_j B_j e_{t-j}, affine in F:
// e_t = c_t + G_t F. The forecast error at horizon k is then
//   sum_{l=0..k} Psi_{k-l} e_{n+l} + J_k (F - E F),
// where J_k = sum_i A_i J_{k-i} + sum_{j>k} B_j G_{n+k-j} carries the
// uncertainty of the last q shocks. Everything runs forward once through the
// data: time and memory linear in n.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "condition.h"
#include "errors.h"
#include "fortran.h"
#include "tessaro.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

// y += alpha * M x for an r x c matrix M (leading dimension ldm).
void gemv(int r, int c, double alpha, const double *M, int ldm, const double *x, double *y) {
  const int inc = 1;
  const double one = 1.0;
  dgemv_("N", &r, &c, &alpha, M, &ldm, x, &inc, &one, y, &inc, 1);
}

// C += alpha * M X for r x r M and r x c X, C (leading dimensions r).
void gemm(int r, int c, double alpha, const double *M, const double *X, double *C) {
  const double one = 1.0;
  dgemm_("N", "N", &r, &c, &r, &alpha, M, &r, X, &r, &one, C, &r, 1, 1);
}

bool forecast_impl(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   const double *Y, int n, int H, double *mean, double *cov, double *joint) {
  clear_error();
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || Sig == nullptr || Y == nullptr ||
      mean == nullptr || p < 0 || q < 0 || r <= 0 || n < 1 || n < p || H < 1)
    return fail_error("invalid argument");
  const int L = kIntMax / r;
  if (n > L || H > L || p > L || q > L || r > L || static_cast<int64_t>(r) * r * (p + 1) > kIntMax ||
      static_cast<int64_t>(r) * r * (q + 1) > kIntMax)
    return fail_error("problem size too large");
  const int64_t rr = static_cast<int64_t>(r) * r, rH = static_cast<int64_t>(r) * H;
  if (joint != nullptr && rH > (int64_t{1} << 26)) return fail_error("problem size too large");
  if (!tessaro::all_finite(Sig, rr) || (p > 0 && !tessaro::all_finite(A, rr * p)) ||
      (q > 0 && !tessaro::all_finite(B, rr * q)) ||
      !tessaro::all_finite(Y, static_cast<int64_t>(r) * n))
    return fail_error("invalid argument");

  bool stationary = true;
  if (p > 0) {
    const double rho = tessaro_specrad(A, r, p);
    if (std::isnan(rho)) return false;
    stationary = tessaro::stationary_radius(rho);
  }
  Work<double> S, Cq, G;
  if (stationary) {
    if (!S.alloc(static_cast<size_t>(rr) * (p + 1)) || !Cq.alloc(static_cast<size_t>(rr) * (q + 1)) ||
        !G.alloc(static_cast<size_t>(rr) * (q + 1)))
      return fail_error("allocation failed");
    if (!FindS(A, B, Sig, p, q, r, S, Cq, G)) {
      if (tessaro_last_error() == nullptr) fail_error("internal error");
      return false;
    }
  }
  tessaro::StartupLaw law;
  if (!law.build(A, B, Sig, stationary ? S.get() : nullptr, p, q, r, n)) return false;
  const int nz = law.nz(), nF = law.nF(), m = law.m();

  // Shocks of times p-m..n-1: their conditional means (F at its mean, the
  // rest by the recursion) and, for the last q, their coefficients on F.
  Work<double> z, v, ev, Gr, Jk, Psi, Fm;
  const int64_t span = static_cast<int64_t>(n - p + m);
  if (!z.alloc(nz > 0 ? nz : 1) || !v.alloc(nz > 0 ? nz : 1) ||
      !ev.alloc(static_cast<size_t>(span) * r) || !Fm.alloc(nF > 0 ? nF : 1))
    return fail_error("allocation failed");
  law.residuals(Y, z);
  law.mean(z, v, Fm);
  std::memcpy(ev.get(), Fm.get(), sizeof(double) * static_cast<size_t>(nF));
  law.shocks(z, ev);
  auto e_at = [&](int64_t t) { return ev + (t - p + m) * r; };

  // G_t (r x nF) for t = p-m..n-1, kept for the last q + 1 times in a ring.
  const int ring = q + 1;
  if (!Gr.alloc(static_cast<size_t>(ring) * r * (nF > 0 ? nF : 1)))
    return fail_error("allocation failed");
  const int64_t gsz = static_cast<int64_t>(r) * nF;
  auto G_at = [&](int64_t t) { return Gr + ((t - (p - m)) % ring) * gsz; };
  if (nF > 0) {
    int slot = 0;  // ring slot of time t: (t - (p - m)) mod ring
    for (int64_t t = p - m; t < n; ++t, slot = slot + 1 == ring ? 0 : slot + 1) {
      double *Gt = Gr + slot * gsz;
      std::memset(Gt, 0, sizeof(double) * static_cast<size_t>(gsz));
      if (t < p) {
        const int64_t f = t - (p - m);
        for (int i = 0; i < r; ++i) Gt[i + (f * r + i) * r] = 1.0;
      } else {
        for (int j = 1; j <= q; ++j) {  // Gt -= B_j G_{t-j}, written out (small r)
          const int sj = slot - j < 0 ? slot - j + ring : slot - j;
          const double *Bj = B + (j - 1) * rr, *Gj = Gr + sj * gsz;
          for (int f = 0; f < nF; ++f)
            for (int c = 0; c < r; ++c) {
              const double g = Gj[c + static_cast<int64_t>(f) * r];
              for (int i = 0; i < r; ++i) Gt[i + static_cast<int64_t>(f) * r] -= Bj[i + c * r] * g;
            }
        }
      }
    }
    // A recursion that is not stable (MA part not invertible) overflows.
    for (int j = 1; j <= q && j <= n - (p - m); ++j)
      if (!tessaro::all_finite(G_at(static_cast<int64_t>(n) - j), gsz))
        return fail_error("forecast is not representable: the MA part is not invertible");
  }

  // Psi_0..Psi_{H-1} and the point forecasts.
  if (!Psi.alloc(static_cast<size_t>(rr) * H) || !Jk.alloc(static_cast<size_t>(H) * (gsz > 0 ? gsz : 1)))
    return fail_error("allocation failed");
  for (int i = 0; i < r; ++i) Psi[i * (r + 1)] = 1.0;
  for (int k = 1; k < H; ++k) {
    double *Pk = Psi + k * rr;
    if (k <= q) std::memcpy(Pk, B + (k - 1) * rr, sizeof(double) * rr);
    for (int i = 1; i <= p && i <= k; ++i) gemm(r, r, 1.0, A + (i - 1) * rr, Psi + (k - i) * rr, Pk);
  }
  for (int k = 0; k < H; ++k) {
    double *mk = mean + static_cast<int64_t>(k) * r;
    std::memset(mk, 0, sizeof(double) * r);
    for (int i = 1; i <= p; ++i) {
      const int64_t t = static_cast<int64_t>(n) + k - i;
      const double *x = t < n ? Y + t * r : mean + (t - n) * r;
      gemv(r, r, 1.0, A + (i - 1) * rr, r, x, mk);
    }
    for (int j = k + 1; j <= q; ++j)
      gemv(r, r, 1.0, B + (j - 1) * rr, r, e_at(static_cast<int64_t>(n) + k - j), mk);
    // J_k = sum_{i<=k} A_i J_{k-i} + sum_{j>k} B_j G_{n+k-j}
    if (nF > 0) {
      double *J = Jk + k * gsz;
      for (int i = 1; i <= p && i <= k; ++i) gemm(r, nF, 1.0, A + (i - 1) * rr, Jk + (k - i) * gsz, J);
      for (int j = k + 1; j <= q; ++j)
        gemm(r, nF, 1.0, B + (j - 1) * rr, G_at(static_cast<int64_t>(n) + k - j), J);
    }
  }
  if (!tessaro::all_finite(mean, rH)) return fail_error("forecast is not representable");

  // Covariances: Cov(err_a, err_b) = sum_l Psi_{a-l} Sig Psi_{b-l}' + J_a P J_b'.
  if (cov == nullptr && joint == nullptr) return true;
  Work<double> PS, JP, Pfull, tmp;
  if (!PS.alloc(static_cast<size_t>(rr) * H) || !tmp.alloc(static_cast<size_t>(rr)) ||
      !JP.alloc(static_cast<size_t>(H) * (gsz > 0 ? gsz : 1)) ||
      !Pfull.alloc(static_cast<size_t>(nF > 0 ? nF : 1) * (nF > 0 ? nF : 1)))
    return fail_error("allocation failed");
  const double one = 1.0, zero = 0.0;
  for (int k = 0; k < H; ++k)  // Psi_k Sig
    dgemm_("N", "N", &r, &r, &r, &one, Psi + k * rr, &r, Sig, &r, &zero, PS + k * rr, &r, 1, 1);
  if (nF > 0) {
    const double *P = law.cov();
    for (int j = 0; j < nF; ++j)
      for (int i = j; i < nF; ++i)
        Pfull[i + static_cast<int64_t>(j) * nF] = Pfull[j + static_cast<int64_t>(i) * nF] =
            P[i + static_cast<int64_t>(j) * nF];
    for (int k = 0; k < H; ++k)  // J_k P
      dgemm_("N", "N", &r, &nF, &nF, &one, Jk + k * gsz, &r, Pfull, &nF, &zero, JP + k * gsz, &r,
             1, 1);
  }
  // Block (a, b) of the moving-average part: C(a, b) = C(a-1, b-1) + Psi_a Sig Psi_b'.
  auto add_ma = [&](int a, int b, double *acc) {
    dgemm_("N", "T", &r, &r, &r, &one, PS + a * rr, &r, Psi + b * rr, &r, &one, acc, &r, 1, 1);
  };
  auto put = [&](int a, int b, const double *acc, double *out, int ld) {
    for (int c = 0; c < r; ++c)
      for (int i = 0; i < r; ++i) out[i + static_cast<int64_t>(c) * ld] = acc[i + c * r];
    if (nF > 0)  // + J_a P J_b'
      dgemm_("N", "T", &r, &r, &nF, &one, JP + a * gsz, &r, Jk + b * gsz, &r, &one, out, &ld, 1, 1);
  };
  if (cov != nullptr) {
    std::memset(tmp.get(), 0, sizeof(double) * static_cast<size_t>(rr));
    for (int k = 0; k < H; ++k) {
      add_ma(k, k, tmp);
      put(k, k, tmp, cov + k * rr, r);
    }
  }
  if (joint != nullptr) {
    const int ld = static_cast<int>(rH);
    for (int d = 0; d < H; ++d) {  // blocks (b + d, b)
      std::memset(tmp.get(), 0, sizeof(double) * static_cast<size_t>(rr));
      for (int b = 0; b + d < H; ++b) {
        const int a = b + d;
        add_ma(a, b, tmp);
        double *out = joint + static_cast<int64_t>(b) * r * rH + static_cast<int64_t>(a) * r;
        put(a, b, tmp, out, ld);
        if (d > 0)  // the transposed block above the diagonal
          for (int c = 0; c < r; ++c)
            for (int i = 0; i < r; ++i)
              joint[(static_cast<int64_t>(b) * r + c) + (static_cast<int64_t>(a) * r + i) * rH] =
                  out[i + static_cast<int64_t>(c) * rH];
      }
    }
  }
  return true;
}

}  // namespace

extern "C" bool tessaro_forecast(const double *A, const double *B, const double *Sig, int p, int q,
                                 int r, const double *Y, int n, int H, double *mean, double *cov,
                                 double *joint) {
  return tessaro::with_alloc_assertions_held(
      [&] { return forecast_impl(A, B, Sig, p, q, r, Y, n, H, mean, cov, joint); });
}
