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
#include <cstdio>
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

constexpr int kMaxScaled = 256;

// Whether the factor's rows of blocks j0 and j0 + period agree to rounding.
bool rows_agree(const double *ab, int ldab, int64_t j0, int period) {
  const double *a = ab + j0 * ldab, *b = ab + (j0 + period) * ldab;
  for (int64_t e = 0; e < static_cast<int64_t>(period) * ldab; ++e) {
    const double d = std::fabs(a[e] - b[e]);
    if (d > 1e-15 * (std::fabs(a[e]) + std::fabs(b[e]))) return false;
  }
  return true;
}

// x := U^-1 x for the unit factor U of StartupLaw::factor, rows j_hi - 1
// down to j_lo, row j at row(j). The term of x[j + 1], computed just before,
// comes last: the chain from one row to the next is then one multiply-add.
template <class RowAt>
void backward_rows(int64_t n, int kd, int64_t j_hi, int64_t j_lo, RowAt row, double *x,
                   double *quad) {
  if (j_hi <= j_lo) return;
  double next = j_hi < n ? x[j_hi] : 0.0;  // x[j + 1], kept in a register
  double sq = 0.0;
  for (int64_t j = j_hi - 1; j >= j_lo; --j) {
    const double *u = row(j);  // D(j), U(j, j+1..j+kd)
    const int64_t kend = kd < n - 1 - j ? kd : n - 1 - j;
    double v = 0.0;
    for (int64_t k = kend; k >= 2; --k) v += u[k] * x[j + k];
    v = x[j] - v;
    if (kend >= 1) v -= u[1] * next;
    x[j] = v;
    next = v;
    if (quad != nullptr) sq += v * v / u[0];
  }
  if (quad != nullptr) *quad += sq;
}

// log of the product of the positive finite values d(j0..j1-1), from
// products of 32 of them with their exponents kept apart (no product leaves
// the range of doubles).
template <class PivotAt>
double log_product(int64_t j0, int64_t j1, PivotAt d_at) {
  double logdet = 0.0;
  for (; j0 < j1; j0 += 32) {
    const int64_t je = j0 + 32 < j1 ? j0 + 32 : j1;
    double prod = 1.0;
    int64_t e = 0;
    for (int64_t j = j0; j < je; ++j) {
      // d = f 2^e with f in [1, 2), read off its bits (a subnormal d is first
      // scaled up)
      const double d = d_at(j);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      int64_t ej = static_cast<int64_t>(bits >> 52) - 1023;
      if (ej == -1023) {
        const double ds = d * 18014398509481984.0;  // 2^54
        std::memcpy(&bits, &ds, sizeof bits);
        ej = static_cast<int64_t>(bits >> 52) - 1023 - 54;
      }
      bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
      double f;
      std::memcpy(&f, &bits, sizeof f);
      prod *= f;
      e += ej;
    }
    logdet += std::log(prod) + static_cast<double>(e) * 0.69314718055994530942;
  }
  return logdet;
}

}  // namespace

// Reverse LDL' factor Cov(z) = U D U' (U unit upper triangular, D diagonal)
// of the band in band_, in place: A(i, j), i >= j, i - j <= kd, at
// band_[(i - j) + j ldab] becomes U(j, i), and the diagonal D. Eliminating
// from the last row up puts what the first rows (the start of the data) know
// into the top-left block. Written out rather than through LAPACK, whose
// band routines make library calls per column that cost more than the
// arithmetic at the small bandwidths of most models; no square roots on the
// chain from one column to the next.
//
// Columns [lo, hi) of the band, in blocks of r (one time), all equal the
// block tmpl (the covariance of residuals in the middle of the data): they
// are copied in as the elimination reaches them. There the factor's rows
// converge, geometrically fast for an invertible model, to a block that
// repeats; once the rows that the next block depends on repeat, the rows
// below are not computed: the first few, which the rows above lo need, are
// written out, the others stay virtual (rows_).
StartupLaw::Factor StartupLaw::factor(const double *tmpl, int64_t lo, int64_t hi) {
  const int64_t n = nz_;
  const int kd = kd_, ldab = kd_ + 1, P = r_;
  double *ab = band_;
  double scaled[kMaxScaled];
  const bool use_scaled = kd < kMaxScaled;
  const bool periodic = tmpl != nullptr && hi - lo >= P;
  const int64_t need = (kd + P) / P;  // blocks the next block depends on
  int64_t streak = 0, filled_lo = periodic ? hi : lo;
  rows_ = Rows{};
  for (int64_t j = n - 1; j >= 0; --j) {
    if ((j & 0xffff) == 0 && interrupt_pending(65536.0 * (kd + 1) * (kd + 1)))
      return Factor::interrupted;
    // columns j - kd..j in place before row j updates them
    while (periodic && filled_lo > lo && filled_lo > j - kd) {
      filled_lo -= P;
      std::memcpy(ab + filled_lo * ldab, tmpl, sizeof(double) * static_cast<size_t>(P) * ldab);
    }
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
    if (!periodic || j < lo || (j - lo) % P != 0 || j + 2 * P > hi) continue;
    streak = rows_agree(ab, ldab, j, P) ? streak + 1 : 0;
    if (streak < need || j - lo < P) continue;
    // Rows [lo, j) repeat the block at j: those within reach of the rows
    // above lo are written out; then the entries U(i, k), i < lo <= k, that
    // they would have updated.
    const int64_t real_hi = lo + (need * P < j - lo ? need * P : j - lo);
    for (int64_t t = lo; t < real_hi; t += P)
      std::memcpy(ab + t * ldab, ab + j * ldab, sizeof(double) * static_cast<size_t>(P) * ldab);
    if (real_hi < j) rows_ = Rows{real_hi, j, j};
    filled_lo = lo;
    for (int64_t k = real_hi - 1; k >= lo; --k) {
      const double *Uk = ab + k * ldab;
      const int64_t kn2 = k + kd < n - 1 ? kd : n - 1 - k;
      const int64_t ib = k - kd > 0 ? k - kd : 0;
      for (int64_t i = lo - 1; i >= ib; --i) {
        double *Ui = ab + i * ldab;
        const int64_t off = k - i;
        const int64_t ln = i + kd - k < kn2 ? i + kd - k : kn2;  // rows k + l < real_hi
        double x = Ui[off];
        for (int64_t l = 1; l <= ln; ++l) x -= Ui[off + l] * Uk[l] * ab[(k + l) * ldab];
        Ui[off] = x / Uk[0];
      }
    }
    j = lo;  // the loop goes on at lo - 1
    streak = 0;
  }
  return Factor::ok;
}

// x := U^-1 x, the virtual rows read from their block; quad (unless null)
// gets x' D^-1 x of the result added.
// x := U^-1 x, the virtual rows read from their block; quad (unless null)
// gets x' D^-1 x of the result added.
void StartupLaw::backward(double *x, double *quad) const {
  const int ldab = kd_ + 1;
  const double *ab = band_;
  auto stored = [ab, ldab](int64_t j) { return ab + j * ldab; };
  if (rows_.hi <= rows_.lo) {
    backward_rows(nz_, kd_, nz_, 0, stored, x, quad);
    return;
  }
  backward_rows(nz_, kd_, nz_, rows_.hi, stored, x, quad);
  // the virtual rows, one block of r at a time (they start at multiples of r
  // from tmpl)
  const int r = r_;
  const Rows &v = rows_;
  const double *blk = ab + v.tmpl * ldab;
  for (int64_t bs = v.hi - r; bs >= v.lo; bs -= r)
    backward_rows(nz_, kd_, bs + r, bs, [blk, ldab, bs](int64_t i) { return blk + (i - bs) * ldab; },
                  x, quad);
  backward_rows(nz_, kd_, v.lo, 0, stored, x, quad);
}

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
  // the first is filled element by element and kept as the template that
  // the factorization copies into the others as it reaches them (the band
  // has its full width then).
  const bool lazy = kd_ == (b + 1) * r - 1;
  int steady_first = -1;
  for (int j = 0; j < nb; ++j) {
    if (t0_ + j >= p && j + b < nb) {
      if (steady_first >= 0) {
        if (!lazy)
          std::memcpy(band_ + static_cast<int64_t>(j) * r * ldab,
                      band_ + static_cast<int64_t>(steady_first) * r * ldab,
                      sizeof(double) * static_cast<size_t>(r) * ldab);
        continue;
      }
      steady_first = j;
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
  Work<double> tmpl;
  int64_t lo = 0, hi = 0;
  if (lazy && steady_first >= 0) {
    lo = static_cast<int64_t>(steady_first) * r;
    hi = static_cast<int64_t>(nb - b) * r;
    if (!tmpl.alloc(static_cast<size_t>(r) * ldab)) return fail_error("allocation failed");
    std::memcpy(tmpl.get(), band_ + lo * ldab, sizeof(double) * static_cast<size_t>(r) * ldab);
  }
  const Factor fac = nz_ > 0 ? factor(tmpl.get(), lo, hi) : Factor::ok;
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
  // z_t -= A_i y_{t-i}, one coefficient at a time over all t: long
  // independent loops rather than r x r products per time step
  const int64_t cols = h_ - p_;
  if (cols <= 0) return;
  double *z0 = z + static_cast<int64_t>(p_ - t0_) * r;
  for (int i = 1; i <= p_; ++i) {
    const double *y0 = y + static_cast<int64_t>(p_ - i) * r;
    for (int c = 0; c < r; ++c)
      for (int row = 0; row < r; ++row) {
        const double a = A_[(i - 1) * rr + row + static_cast<int64_t>(c) * r];
        if (a == 0.0) continue;
        const double *yc = y0 + c;
        double *zr = z0 + row;
        for (int64_t t = 0; t < cols; ++t) zr[t * r] -= a * yc[t * r];
      }
  }
}

void StartupLaw::mean(const double *z, double *v, double *meanF) const {
  if (nF_ == 0) return;
  if (R0_ == 0) {
    std::memset(meanF, 0, sizeof(double) * static_cast<size_t>(nF_));
    return;
  }
  std::memcpy(v, z, sizeof(double) * static_cast<size_t>(nz_));
  backward(v, nullptr);
  for (int64_t j = 0; j < R0_; ++j) v[j] /= std::sqrt(band_[j * (kd_ + 1)]);
  const int inc = 1;
  const double one = 1.0, zero = 0.0;
  dgemv_("T", &R0_, &nF_, &one, G_, &R0_, v, &inc, &zero, meanF, &inc, 1);
}

double StartupLaw::log_density_terms(const double *z, double *v) const {
  const int ldab = kd_ + 1;
  const double *ab = band_;
  std::memcpy(v, z, sizeof(double) * static_cast<size_t>(nz_));
  double quad = 0.0;
  backward(v, &quad);
  // log det D: the stored pivots, and the virtual rows' blocks as many times
  // as they repeat
  auto stored = [ab, ldab](int64_t j) { return ab[j * ldab]; };
  if (rows_.hi <= rows_.lo) return log_product(0, nz_, stored) + quad;
  const int64_t tm = rows_.tmpl;
  const double block = log_product(0, r_, [ab, ldab, tm](int64_t j) { return ab[(tm + j) * ldab]; });
  return log_product(0, rows_.lo, stored) + log_product(rows_.hi, nz_, stored) +
         static_cast<double>((rows_.hi - rows_.lo) / r_) * block + quad;
}

bool StartupLaw::shocks_accurate(const char *what) const {
  if (q_ == 0 || h_ <= p_) return true;
  const int64_t rr = static_cast<int64_t>(r_) * r_;
  Work<double> negB;  // e_t = w_t - sum_j B_j e_{t-j}
  if (!negB.alloc(static_cast<size_t>(rr) * q_)) return fail_error("allocation failed");
  for (int64_t e = 0; e < rr * q_; ++e) negB[e] = -B_[e];
  const double rho = tessaro_specrad(negB, r_, q_);
  if (std::isnan(rho)) return false;
  if (rho <= 1.0 || (h_ - p_) * std::log(rho) <= 4.0 * 2.302585092994046) return true;
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s: the MA part is not invertible", what);
  return fail_error(msg);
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
