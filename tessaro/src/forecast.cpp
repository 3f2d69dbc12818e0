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
#include <cstdio>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "condition.h"
#include "errors.h"
#include "fortran.h"
#include "interrupt.h"
#include "rng.h"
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

}  // namespace

namespace tessaro {

bool EndLaw::build(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   const double *Y, int n, const char *what) {
  const int64_t rr = static_cast<int64_t>(r) * r;
  p_ = p;
  q_ = q;
  r_ = r;
  n_ = n;
  stationary_ = true;
  if (p > 0) {
    const double rho = tessaro_specrad(A, r, p);
    if (std::isnan(rho)) return false;
    stationary_ = stationary_radius(rho);
  }
  Work<double> S;
  if (stationary_ && !model_autocov(A, B, Sig, p, q, r, S)) return false;
  if (!law.build(A, B, Sig, stationary_ ? S.get() : nullptr, p, q, r, n) ||
      !law.shocks_accurate(what))
    return false;
  const int nz = law.nz(), nF = law.nF(), m = law.m();

  // Shocks of times p-m..n-1: their conditional means (F at its mean, the
  // rest by the recursion) and, for the last q, their coefficients on F.
  Work<double> z, v;
  const int64_t span = static_cast<int64_t>(n - p + m);
  if (!z.alloc(nz > 0 ? nz : 1) || !v.alloc(nz > 0 ? nz : 1) ||
      !ev_.alloc(static_cast<size_t>(span) * r) || !Fm_.alloc(nF > 0 ? nF : 1))
    return fail_error("allocation failed");
  law.residuals(Y, z);
  law.mean(z, v, Fm_);
  std::memcpy(ev_.get(), Fm_.get(), sizeof(double) * static_cast<size_t>(nF));
  law.shocks(z, ev_);

  // G_t (r x nF) for t = p-m..n-1, kept for the last q + 1 times in a ring;
  // then the last q in time order.
  const int ring = q + 1;
  gsz_ = static_cast<int64_t>(r) * nF;
  Work<double> Gr;
  if (!Gr.alloc(static_cast<size_t>(ring) * (gsz_ > 0 ? gsz_ : 1)) ||
      !Glast_.alloc(static_cast<size_t>(q > 0 ? q : 1) * (gsz_ > 0 ? gsz_ : 1)))
    return fail_error("allocation failed");
  if (nF > 0 && q > 0) {
    int slot = 0;  // ring slot of time t: (t - (p - m)) mod ring
    for (int64_t t = p - m; t < n; ++t, slot = slot + 1 == ring ? 0 : slot + 1) {
      if ((t & 0xffff) == 0 && interrupt_pending(65536.0 * q * r * gsz_)) return false;
      double *Gt = Gr + slot * gsz_;
      for (int64_t e = 0; e < gsz_; ++e) Gt[e] = 0.0;
      if (t < p) {
        const int64_t f = t - (p - m);
        for (int i = 0; i < r; ++i) Gt[i + (f * r + i) * r] = 1.0;
      } else {
        for (int j = 1; j <= q; ++j) {  // Gt -= B_j G_{t-j}, written out (small r)
          const int sj = slot - j < 0 ? slot - j + ring : slot - j;
          const double *Bj = B + (j - 1) * rr, *Gj = Gr + sj * gsz_;
          for (int f = 0; f < nF; ++f)
            for (int c = 0; c < r; ++c) {
              const double g = Gj[c + static_cast<int64_t>(f) * r];
              for (int i = 0; i < r; ++i) Gt[i + static_cast<int64_t>(f) * r] -= Bj[i + c * r] * g;
            }
        }
      }
    }
    // slot now belongs to time n; time n - j sits j slots before it
    for (int j = 1; j <= q; ++j) {
      if (static_cast<int64_t>(n) - j < p - m) continue;  // before F: no shock there
      const int sj = slot - j < 0 ? slot - j + ring : slot - j;
      std::memcpy(Glast_ + (q - j) * gsz_, Gr + sj * gsz_, sizeof(double) * static_cast<size_t>(gsz_));
    }
    // A recursion that is not stable (MA part not invertible) overflows.
    if (!all_finite(Glast_, gsz_ * q))
      return fail_error("forecast is not representable: the MA part is not invertible");
  }
  return true;
}

}  // namespace tessaro

namespace {

bool forecast_impl(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   const double *Y, int n, int H, double *mean, double *cov, double *joint) {
  clear_error();
  if (mean == nullptr || H < 1) return fail_error("invalid argument");
  if (!tessaro::check_model_data(A, B, Sig, p, q, r, Y, n, 1, false)) return false;
  if (H > kIntMax / r) return fail_error("problem size too large");
  const int64_t rr = static_cast<int64_t>(r) * r, rH = static_cast<int64_t>(r) * H;
  if (joint != nullptr && rH > (int64_t{1} << 26)) return fail_error("problem size too large");

  tessaro::EndLaw end;
  if (!end.build(A, B, Sig, p, q, r, Y, n)) return false;
  const tessaro::StartupLaw &law = end.law;
  const int nF = law.nF();
  const int64_t gsz = end.gsz();
  auto e_at = [&](int64_t t) { return end.shock_mean(t); };
  auto G_at = [&](int64_t t) { return end.G(t); };
  Work<double> Jk, Psi;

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

// ---- continuations of data ------------------------------------------------

namespace {

bool continue_impl(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   const double *Y, int n, int H, int M, double *X, double *E, glimmet_rng *rng) {
  clear_error();
  if (X == nullptr || rng == nullptr || H < 1 || M < 1) return fail_error("invalid argument");
  if (!tessaro::check_model_data(A, B, Sig, p, q, r, Y, n, q > 1 ? q : 1, false)) return false;
  if (H > kIntMax / r || static_cast<int64_t>(r) * H > (int64_t{1} << 52) / M)
    return fail_error("problem size too large");
  const int64_t rr = static_cast<int64_t>(r) * r;

  tessaro::EndLaw end;
  if (!end.build(A, B, Sig, p, q, r, Y, n, "cannot condition on X0")) return false;
  const tessaro::StartupLaw &law = end.law;
  const int nF = law.nF(), m = law.m();
  const int64_t gsz = end.gsz();

  // Draws in the order of the simulation that continues the same values
  // from their first time: shocks that appear in no residual, then the
  // start-up shocks F of each replicate, then the recursion's shocks, time by
  // time over the replicates.
  Work<double> Fd, scratch, cacheF, cacheS, D, xs, es;
  const int64_t HM = static_cast<int64_t>(H) * M;
  if (!Fd.alloc(static_cast<size_t>(M) * (nF > 0 ? nF : 1)) ||
      !scratch.alloc(static_cast<size_t>(r) * (p > 0 ? p : 1)) ||
      !cacheF.alloc(static_cast<size_t>(nF > 0 ? nF : 1) * (nF > 0 ? nF : 1)) ||
      !cacheS.alloc(static_cast<size_t>(rr)) || !D.alloc(static_cast<size_t>(HM) * r) ||
      !xs.alloc(static_cast<size_t>(p + H) * r) || !es.alloc(static_cast<size_t>(q + H) * r))
    return fail_error("allocation failed");
  const int free_steps = !end.stationary() && q > 0 && p > m ? p - m : 0;
  for (int rep = 0; rep < M && free_steps > 0; ++rep)
    if (!tessaro::rng_mvn(nullptr, rep == 0 ? Sig : nullptr, r, free_steps, scratch, r, cacheS,
                          rng))
      return tessaro::fail_rng(rng);
  const bool draw_F = nF > 0 && (end.stationary() || q > 0);
  for (int rep = 0; rep < M && draw_F; ++rep)
    if (!tessaro::rng_mvn(end.mean_F(), rep == 0 ? law.cov() : nullptr, nF, 1,
                          Fd + static_cast<int64_t>(rep) * nF, nF, cacheF, rng))
      return tessaro::fail_rng(rng);
  if (!tessaro::rng_mvn(nullptr, Sig, r, HM, D, r, nullptr, rng)) return tessaro::fail_rng(rng);

  const int64_t rH = static_cast<int64_t>(r) * H;
  for (int rep = 0; rep < M; ++rep) {
    if (tessaro::interrupt_pending(static_cast<double>(H) * r * r * (p + q + 1))) return false;
    // last p values (the data's) and last q shocks (their law given the data)
    if (p > 0) std::memcpy(xs.get(), Y + static_cast<int64_t>(n - p) * r, sizeof(double) * p * r);
    for (int j = q; j >= 1; --j) {
      const int64_t t = static_cast<int64_t>(n) - j;
      double *e = es + static_cast<int64_t>(q - j) * r;
      std::memcpy(e, end.shock_mean(t), sizeof(double) * r);
      if (draw_F) {
        const double *Gt = end.G(t), *F = Fd + static_cast<int64_t>(rep) * nF, *mu = end.mean_F();
        for (int f = 0; f < nF; ++f) {
          const double d = F[f] - mu[f];
          for (int i = 0; i < r; ++i) e[i] += Gt[i + static_cast<int64_t>(f) * r] * d;
        }
      }
    }
    double *Xm = X + static_cast<int64_t>(rep) * rH;
    for (int k = 0; k < H; ++k) {
      double *x = xs + static_cast<int64_t>(p + k) * r, *e = es + static_cast<int64_t>(q + k) * r;
      const double *d = D + (static_cast<int64_t>(k) * M + rep) * r;
      for (int i = 0; i < r; ++i) x[i] = e[i] = d[i];
      for (int j = 1; j <= q; ++j) {
        const double *Bj = B + (j - 1) * rr, *ej = e - static_cast<int64_t>(j) * r;
        for (int c = 0; c < r; ++c)
          for (int i = 0; i < r; ++i) x[i] += Bj[i + c * r] * ej[c];
      }
      for (int l = 1; l <= p; ++l) {
        const double *Al = A + (l - 1) * rr, *xl = x - static_cast<int64_t>(l) * r;
        for (int c = 0; c < r; ++c)
          for (int i = 0; i < r; ++i) x[i] += Al[i + c * r] * xl[c];
      }
      for (int i = 0; i < r; ++i) Xm[static_cast<int64_t>(i) * H + k] = x[i];
      if (E != nullptr)
        std::memcpy(E + (static_cast<int64_t>(rep) * H + k) * r, e, sizeof(double) * r);
    }
  }
  // An explosive model may overflow: the first new time no longer finite.
  int64_t first = H;
  for (int rep = 0; rep < M; ++rep)
    for (int i = 0; i < r; ++i) {
      const double *col = X + static_cast<int64_t>(rep) * rH + static_cast<int64_t>(i) * H;
      for (int64_t k = 0; k < first; ++k)
        if (!std::isfinite(col[k])) first = k;
    }
  if (first < H) {
    char msg[120];
    std::snprintf(msg, sizeof msg, "values overflow from time %lld on (explosive model)",
                  static_cast<long long>(n + first) + 1);
    return fail_error(msg);
  }
  return true;
}

}  // namespace

extern "C" bool tessaro_continue(const double *A, const double *B, const double *Sig, int p, int q,
                                 int r, const double *Y, int n, int H, int M, double *X, double *E,
                                 glimmet_rng *rng) {
  return tessaro::with_alloc_assertions_held(
      [&] { return continue_impl(A, B, Sig, p, q, r, Y, n, H, M, X, E, rng); });
}
