// Law of the start-up shocks of a stationary VARMA model given its first h
// centred values y_0..y_{h-1}, when h exceeds m = max(p, q).
//
// The given values are replaced by z = (y_0..y_{p-1}, w_p..w_{h-1}), where
// w_t = y_t - sum_i A_i y_{t-i} = e_t + sum_j B_j e_{t-j} are the
// moving-average residuals; the map is triangular with unit diagonal, so
// conditioning on z is conditioning on y. Given z, every shock of times
// p..h-1 is fixed by the m shocks F of times p-m..p-1 (e_t = w_t -
// sum_j B_j e_{t-j}), so only F is drawn, from its exact conditional law, and
// the rest follows by that recursion: the relations between the values and
// the shocks then hold to rounding, however persistent the model.
//
// A model that is not stationary has no law for y_0..y_{p-1}: then z holds
// the residuals alone and F the shocks of times p-q..p-1, drawn given them
// with the unconditional law N(0, Sig) of each shock as the prior (the
// shocks of earlier times appear in no residual).
//
// The covariance of z is banded (block bandwidth max(p - 1, q)), so its
// Cholesky factor, the solves and the conditional covariance of F cost time
// and memory linear in h.
#include "condition.h"

#include <cstdint>
#include <cmath>
#include <cstring>

#include "VarmaUtilities.h"
#include "errors.h"
#include "fortran.h"
#include "interrupt.h"

namespace tessaro {

namespace {

// C := alpha * op(A) * op(B) + beta * C for r x r blocks.
void mul(const char *ta, const char *tb, int r, double alpha, const double *a, const double *b,
         double beta, double *c) {
  dgemm_(ta, tb, &r, &r, &r, &alpha, a, &r, b, &r, &beta, c, &r, 1, 1);
}

// Reverse LDL' factor A = U D U' (U unit upper triangular, D diagonal) of a
// symmetric positive definite band matrix, in place: A(i, j), i >= j,
// i - j <= kd, at ab[(i - j) + j ldab] becomes U(j, i), and the diagonal D.
// Eliminating from the last row up puts what the first rows (the start of
// the data) know into the top-left block. Written out rather than through
// LAPACK, whose band routines make library calls per column that cost more
// than the arithmetic at the small bandwidths of most models; no square
// roots on the chain from one column to the next. False when A is not
// positive definite.
enum class Factor { ok, singular, interrupted };
constexpr int kMaxScaled = 256;
Factor band_ldl_reverse(int n, int kd, double *ab, int ldab) {
  // Row j of U at ab + j ldab: D(j), then U(j, j+1..j+kd).
  double scaled[kMaxScaled];
  const bool use_scaled = kd < kMaxScaled;
  for (int64_t j = n - 1; j >= 0; --j) {
    if ((j & 0xffff) == 0 && interrupt_pending(65536.0 * (kd + 1) * (kd + 1)))
      return Factor::interrupted;
    double *Uj = ab + j * ldab;
    const int64_t kn = j + kd < n - 1 ? kd : n - 1 - j;  // U(j, j+1..j+kn)
    double d = Uj[0];
    for (int64_t k = 1; k <= kn; ++k) {
      const double t = Uj[k] * ab[(j + k) * ldab];  // U(j, j+k) D(j+k)
      if (use_scaled) scaled[k] = t;
      d -= Uj[k] * t;
    }
    if (!(d > 0.0) || !std::isfinite(d)) return Factor::singular;
    Uj[0] = d;
    const double inv = 1.0 / d;
    const int64_t i0 = j - kd > 0 ? j - kd : 0;
    for (int64_t i = j - 1; i >= i0; --i) {
      double *Ui = ab + i * ldab;
      const int64_t off = j - i;  // U(i, k) = Ui[k - i], k = j + l
      const int64_t ln = i + kd - j < kn ? i + kd - j : kn;
      double x = Ui[off];
      if (use_scaled)
        for (int64_t l = 1; l <= ln; ++l) x -= Ui[off + l] * scaled[l];
      else
        for (int64_t l = 1; l <= ln; ++l) x -= Ui[off + l] * Uj[l] * ab[(j + l) * ldab];
      Ui[off] = x * inv;
    }
  }
  return Factor::ok;
}

// x := U^-1 x for the unit factor above (from the last row up).
void band_backward(int n, int kd, const double *ab, int ldab, double *x) {
  for (int64_t j = n - 1; j >= 0; --j) {
    const double *row = ab + j * ldab;  // D(j), U(j, j+1..j+kd)
    const int64_t kend = kd < n - 1 - j ? kd : n - 1 - j;
    double v = x[j];
    for (int64_t k = 1; k <= kend; ++k) v -= row[k] * x[j + k];
    x[j] = v;
  }
}

}  // namespace

bool model_autocov(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   Work<double> &S) {
  const size_t rr = static_cast<size_t>(r) * r;
  Work<double> Cq, G;
  if (!S.alloc(rr * (p + 1)) || !Cq.alloc(rr * (q + 1)) || !G.alloc(rr * (q + 1)))
    return fail_error("allocation failed");
  if (!FindS(A, B, Sig, p, q, r, S, Cq, G)) {
    if (tessaro_last_error() == nullptr) fail_error("internal error");
    return false;
  }
  return true;
}

bool check_model_data(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *Y, int n, int min_n, bool allow_nan) {
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || Sig == nullptr || Y == nullptr ||
      p < 0 || q < 0 || r <= 0 || n < min_n || n < p)
    return fail_error("invalid argument");
  const int L = kIntMax / r;
  if (n > L || p > L || q > L || static_cast<int64_t>(r) * r * (p + 1) > kIntMax ||
      static_cast<int64_t>(r) * r * (q + 1) > kIntMax)
    return fail_error("problem size too large");
  const int64_t rr = static_cast<int64_t>(r) * r;
  if (!all_finite(Sig, rr) || (p > 0 && !all_finite(A, rr * p)) ||
      (q > 0 && !all_finite(B, rr * q)))
    return fail_error("invalid argument");
  for (int64_t k = 0; k < static_cast<int64_t>(r) * n; ++k)
    if (!std::isfinite(Y[k]) && !(allow_nan && std::isnan(Y[k])))
      return fail_error("invalid argument");
  return true;
}

bool StartupLaw::build(const double *A, const double *B, const double *Sig, const double *S, int p,
                       int q, int r, int h) {
  p_ = p;
  q_ = q;
  r_ = r;
  h_ = h;
  A_ = A;
  B_ = B;
  t0_ = S != nullptr ? 0 : p;
  m_ = S != nullptr && p > q ? p : q;
  const int L = kIntMax / r;
  if (h > L || m_ > L || h < p) return fail_error("problem size too large");
  nz_ = r * (h - t0_);
  nF_ = r * m_;
  const int b = S != nullptr && p - 1 > q ? p - 1 : q;  // block bandwidth of Cov(z)
  const int64_t kd = (static_cast<int64_t>(b) + 1) * r - 1;
  kd_ = static_cast<int>(kd < nz_ - 1 ? kd : nz_ > 0 ? nz_ - 1 : 0);
  const size_t rr = static_cast<size_t>(r) * r;
  const int npsi = (m_ > q ? m_ : q) + 1;  // Psi_0..Psi_{max(m - 1, q)}
  // Cov(z, F) vanishes after time p + q - 1: its first R0 rows.
  R0_ = ((h < p + q ? h : p + q) - t0_) * r;
  if (R0_ < 0 || nF_ == 0) R0_ = 0;

  Work<double> Psi, T, D, Wk;
  if (!Psi.alloc(rr * npsi) || !T.alloc(rr * (q + 1)) || !D.alloc(rr * (q + 1)) ||
      !Wk.alloc(rr * (q + 1)) || !band_.alloc(static_cast<size_t>(kd_ + 1) * nz_) ||
      !G_.alloc(static_cast<size_t>(R0_) * nF_) || !P_.alloc(static_cast<size_t>(nF_) * nF_))
    return fail_error("allocation failed");

  // Psi_k = B_k + sum_{i=1..min(k,p)} A_i Psi_{k-i}, Psi_0 = I.
  for (int i = 0; i < r; ++i) Psi[i * (r + 1)] = 1.0;
  for (int k = 1; k < npsi; ++k) {
    double *Pk = Psi + k * rr;
    if (k <= q) std::memcpy(Pk, B + (k - 1) * rr, sizeof(double) * rr);
    for (int i = 1; i <= p && i <= k; ++i)
      mul("N", "N", r, 1.0, A + (i - 1) * rr, Psi + (k - i) * rr, 1.0, Pk);
  }
  // T_k = B_k Sig (B_0 = I); D_d = Cov(w_u, y_{u-d}) = sum_{k=d..q} T_k Psi_{k-d}'.
  std::memcpy(T.get(), Sig, sizeof(double) * rr);
  for (int k = 1; k <= q; ++k) mul("N", "N", r, 1.0, B + (k - 1) * rr, Sig, 0.0, T + k * rr);
  for (int d = 1; d <= q; ++d)
    for (int k = d; k <= q; ++k)
      mul("N", "T", r, 1.0, T + k * rr, Psi + (k - d) * rr, 1.0, D + d * rr);
  if (!FindW(B, Sig, q, r, Wk))
    return tessaro_last_error() ? false : fail_error("allocation failed");

  // Lower band of Cov(z): element (a, c), a >= c, at band[(a - c) + c (kd + 1)];
  // block i of z is time t0 + i.
  const int ldab = kd_ + 1, nb = h - t0_;
  // Block columns j >= p with a full band below are all alike (W_0..W_b):
  // the first is filled element by element, the others copied from it.
  int steady_first = -1;
  for (int j = 0; j < nb; ++j) {
    if (t0_ + j >= p && j + b < nb) {
      if (steady_first < 0) {
        steady_first = j;
      } else {
        // a few values each: a loop, not a library call per column
        const double *src = band_ + static_cast<int64_t>(steady_first) * r * ldab;
        double *dst = band_ + static_cast<int64_t>(j) * r * ldab;
        for (int64_t e = 0; e < static_cast<int64_t>(r) * ldab; ++e) dst[e] = src[e];
        continue;
      }
    }
    for (int i = j; i < nb && i - j <= b; ++i) {
      const int ti = t0_ + i, tj = t0_ + j;
      const double *Z = nullptr;
      if (ti < p) Z = S + (i - j) * rr;                           // Gamma_{i-j}
      else if (tj < p) Z = i - j <= q ? D + (i - j) * rr : nullptr;  // Cov(w_i, y_j)
      else Z = i - j <= q ? Wk + (i - j) * rr : nullptr;             // W_{i-j}
      if (Z == nullptr) continue;
      for (int jc = 0; jc < r; ++jc)
        for (int ia = i == j ? jc : 0; ia < r; ++ia) {
          const int64_t a = static_cast<int64_t>(i) * r + ia, c = static_cast<int64_t>(j) * r + jc;
          if (a - c <= kd_) band_[(a - c) + c * ldab] = Z[ia + jc * r];
        }
    }
  }
  // Cov(z, F) in its first R0 rows, in G; F block f is the shock of time
  // s = p - m + f.
  auto czf = [&](int64_t o, int64_t col) -> double & { return G_[o + col * R0_]; };
  Work<double> PS;
  if (!PS.alloc(rr)) return fail_error("allocation failed");
  for (int f = 0; f < m_ && R0_ > 0; ++f) {
    const int s = p - m_ + f;
    for (int t = t0_; (t - t0_) * r < R0_; ++t) {
      const double *blk = nullptr;
      if (t < p) {
        if (t < s) continue;
        mul("N", "N", r, 1.0, Psi + (t - s) * rr, Sig, 0.0, PS);  // Psi_{t-s} Sig
        blk = PS;
      } else if (t - s <= q) {
        blk = T + (t - s) * rr;  // B_{t-s} Sig
      }
      if (blk == nullptr) continue;
      for (int c = 0; c < r; ++c)
        for (int a = 0; a < r; ++a)
          czf(static_cast<int64_t>(t - t0_) * r + a, static_cast<int64_t>(f) * r + c) = blk[a + c * r];
    }
  }

  // Cov(z) = U D U' with U unit upper triangular (a band factor from the
  // last row up): the data's information about F, which touches only the
  // first values, sits in the top-left R0 x R0 blocks U_T, D_T. With
  // G = D_T^-1/2 U_T^-1 Cov(z, F)_T (the first R0 rows):
  //   Cov(F | z) = Cov(F) - G'G,   E(F | z) = G' D_T^-1/2 (U^-1 z)_T.
  const Factor fac = nz_ > 0 ? band_ldl_reverse(nz_, kd_, band_, ldab) : Factor::ok;
  if (fac == Factor::interrupted) return false;  // "interrupted" is recorded
  if (fac == Factor::singular)
    return fail_error("cannot condition on X0: startup covariance is not positive definite");
  for (int f = 0; f < nF_ && R0_ > 0; ++f) {  // G := D_T^-1/2 U_T^-1 G, column by column
    double *g = G_ + static_cast<int64_t>(f) * R0_;
    for (int64_t j = R0_ - 1; j >= 0; --j) {
      const double *row = band_ + j * ldab;
      const int64_t kend = kd_ < R0_ - 1 - j ? kd_ : R0_ - 1 - j;
      double v = g[j];
      for (int64_t k = 1; k <= kend; ++k) v -= row[k] * g[j + k];
      g[j] = v;
    }
    for (int64_t j = 0; j < R0_; ++j) g[j] /= std::sqrt(band_[j * ldab]);
  }
  if (nF_ > 0) {
    // P = I (x) Sig - G'G, lower triangle.
    for (int f = 0; f < m_; ++f)
      dlacpy_("Low", &r, &r, Sig, &r, P_ + static_cast<size_t>(f) * r * nF_ + f * r, &nF_, 1);
    const double minus_one = -1.0, one = 1.0;
    if (R0_ > 0) dsyrk_("L", "T", &nF_, &R0_, &minus_one, G_, &R0_, &one, P_, &nF_, 1, 1);
  }
  return true;
}

// y -= M x for an r x r matrix M, written out: a library call per time step
// would cost more than its arithmetic at the small r of most models.
static inline void sub_matvec(int r, const double *M, const double *x, double *y) {
  for (int c = 0; c < r; ++c) {
    const double xc = x[c];
    const double *Mc = M + static_cast<int64_t>(c) * r;
    for (int i = 0; i < r; ++i) y[i] -= Mc[i] * xc;
  }
}

void StartupLaw::residuals(const double *y, double *z) const {
  const int r = r_;
  const int64_t rr = static_cast<int64_t>(r) * r;
  std::memcpy(z, y + static_cast<int64_t>(t0_) * r, sizeof(double) * static_cast<size_t>(nz_));
  for (int t = p_; t < h_; ++t)
    for (int i = 1; i <= p_; ++i)
      sub_matvec(r, A_ + (i - 1) * rr, y + static_cast<int64_t>(t - i) * r,
                 z + static_cast<int64_t>(t - t0_) * r);
}

void StartupLaw::mean(const double *z, double *v, double *meanF) const {
  if (nF_ == 0) return;
  if (R0_ == 0) {
    std::memset(meanF, 0, sizeof(double) * static_cast<size_t>(nF_));
    return;
  }
  std::memcpy(v, z, sizeof(double) * static_cast<size_t>(nz_));
  band_backward(nz_, kd_, band_, kd_ + 1, v);
  for (int64_t j = 0; j < R0_; ++j) v[j] /= std::sqrt(band_[j * (kd_ + 1)]);
  const int inc = 1;
  const double one = 1.0, zero = 0.0;
  dgemv_("T", &R0_, &nF_, &one, G_, &R0_, v, &inc, &zero, meanF, &inc, 1);
}

double StartupLaw::log_density_terms(const double *z, double *v) const {
  const int ldab = kd_ + 1;
  std::memcpy(v, z, sizeof(double) * static_cast<size_t>(nz_));
  band_backward(nz_, kd_, band_, ldab, v);
  // log det as the logarithm of products of 32 pivots (their exponents kept
  // apart, so that no product leaves the range of doubles)
  double logdet = 0.0, quad = 0.0;
  for (int64_t j0 = 0; j0 < nz_; j0 += 32) {
    const int64_t j1 = j0 + 32 < nz_ ? j0 + 32 : nz_;
    double prod = 1.0;
    int e = 0;
    for (int64_t j = j0; j < j1; ++j) {
      const double d = band_[j * ldab];
      int ej;
      prod *= std::frexp(d, &ej);
      e += ej;
      quad += v[j] * v[j] / d;
    }
    logdet += std::log(prod) + e * 0.69314718055994530942;
  }
  return logdet + quad;
}

void StartupLaw::shocks(const double *z, double *ev) const {
  const int r = r_;
  const int64_t rr = static_cast<int64_t>(r) * r;
  // ev holds times p - m..h - 1; time t at (t - p + m) r. F is already in place.
  for (int t = p_; t < h_; ++t) {
    double *et = ev + static_cast<int64_t>(t - p_ + m_) * r;
    const double *zt = z + static_cast<int64_t>(t - t0_) * r;
    for (int i = 0; i < r; ++i) et[i] = zt[i];
    for (int j = 1; j <= q_; ++j)
      sub_matvec(r, B_ + (j - 1) * rr, et - static_cast<int64_t>(j) * r, et);
  }
}

}  // namespace tessaro
