// The factor psdFactor gives, for the small matrices of the continuous-time
// simulations, without its work arrays and library calls: a positive
// definite matrix gets its lower Cholesky factor with the arithmetic of
// LAPACK's recursive dpotrf2 (the route dpotrf takes below its block size of
// 64) on the reference BLAS, so that the factor is the one psdFactor returns
// to the last bit there; any other matrix goes to psdFactor itself.
#ifndef TESSARO_SMALL_FACTOR_H
#define TESSARO_SMALL_FACTOR_H

#include <cmath>
#include <cstddef>

#include "VarmaUtilities.h"

namespace tessaro {

// The lower triangle of the n x n block at a (leading dimension ld) replaced
// by its Cholesky factor; false, with the block partly overwritten, when a
// pivot is not positive (or NaN), as dpotrf2 reports it. dpotrf2 splits
// n1 = n / 2, factors the leading block, solves for the block below it (dtrsm
// "R", "L", "T", "N": multiplied by the reciprocal of each diagonal element),
// subtracts its product with itself from the trailing block (dsyrk "L", "N",
// alpha -1, beta 1) and factors that. N > 0 fixes n at compile time; N = 0
// takes it from n.
template <int N>
bool cholesky_split(double *a, int n, int ld);

template <int N>
bool cholesky_lower(double *a, int n, int ld) {
  if constexpr (N == 1) {
    if (!(a[0] > 0.0)) return false;
    a[0] = std::sqrt(a[0]);
    return true;
  } else {
    if constexpr (N > 0) n = N;
    if (N == 0 && n == 1) return cholesky_lower<1>(a, 1, ld);
    return cholesky_split<N>(a, n, ld);
  }
}

template <int N>
bool cholesky_split(double *a, int n, int ld) {
  const int n1 = n / 2, n2 = n - n1;
  constexpr int N1 = N / 2, N2 = N - N / 2;
  if (!cholesky_lower<N1>(a, n1, ld)) return false;
  double *b = a + n1;  // n2 x n1, below the leading block
  for (int k = 0; k < n1; ++k) {
    const double temp = 1.0 / a[k + static_cast<size_t>(k) * ld];
    double *bk = b + static_cast<size_t>(k) * ld;
    for (int i = 0; i < n2; ++i) bk[i] = temp * bk[i];
    for (int j = k + 1; j < n1; ++j) {
      const double ajk = a[j + static_cast<size_t>(k) * ld];
      if (ajk != 0.0) {
        double *bj = b + static_cast<size_t>(j) * ld;
        for (int i = 0; i < n2; ++i) bj[i] = bj[i] - ajk * bk[i];
      }
    }
  }
  double *c = a + n1 + static_cast<size_t>(n1) * ld;  // n2 x n2 trailing block
  for (int j = 0; j < n2; ++j) {
    double *cj = c + static_cast<size_t>(j) * ld;
    for (int l = 0; l < n1; ++l) {
      const double *bl = b + static_cast<size_t>(l) * ld;
      if (bl[j] != 0.0) {
        const double temp = -1.0 * bl[j];
        for (int i = j; i < n2; ++i) cj[i] = cj[i] + temp * bl[i];
      }
    }
  }
  return cholesky_lower<N2>(c, n2, ld);
}

// Two matrices factored at once, matrix k in lane k of each element (one SSE2
// instruction serves both, and the divisions and square roots of the two
// overlap instead of waiting on each other): in every lane the arithmetic of
// cholesky_lower above, the skipped updates of a zero multiplier included, so
// that each lane's factor is the one cholesky_lower gives to the last bit.
// Lanes whose pivots are not all positive are set in *bad (their entries are
// then meaningless). Vectors are passed by address: returning them by value
// would tie the ABI to the vector registers.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef long long LaneMask2 __attribute__((vector_size(16)));

template <int N>
void cholesky_lanes(Lanes2 *a, int ld, LaneMask2 *bad);

template <int N>
void cholesky_lanes_split(Lanes2 *a, int ld, LaneMask2 *bad) {
  constexpr int n1 = N / 2, n2 = N - N / 2;
  cholesky_lanes<n1>(a, ld, bad);
  Lanes2 *b = a + n1;
  for (int k = 0; k < n1; ++k) {
    const Lanes2 temp = 1.0 / a[k + k * ld];
    Lanes2 *bk = b + k * ld;
    for (int i = 0; i < n2; ++i) bk[i] = temp * bk[i];
    for (int j = k + 1; j < n1; ++j) {
      const Lanes2 ajk = a[j + k * ld];
      const LaneMask2 use = ajk != 0.0;
      Lanes2 *bj = b + j * ld;
      for (int i = 0; i < n2; ++i) bj[i] = use ? bj[i] - ajk * bk[i] : bj[i];
    }
  }
  Lanes2 *c = a + n1 + n1 * ld;
  for (int j = 0; j < n2; ++j) {
    Lanes2 *cj = c + j * ld;
    for (int l = 0; l < n1; ++l) {
      const Lanes2 *bl = b + l * ld;
      const LaneMask2 use = bl[j] != 0.0;
      const Lanes2 temp = -1.0 * bl[j];
      for (int i = j; i < n2; ++i) cj[i] = use ? cj[i] + temp * bl[i] : cj[i];
    }
  }
  cholesky_lanes<n2>(c, ld, bad);
}

template <int N>
void cholesky_lanes(Lanes2 *a, int ld, LaneMask2 *bad) {
  if constexpr (N == 1) {
    *bad |= ~(a[0] > 0.0);
    for (int k = 0; k < 2; ++k) a[0][k] = a[0][k] > 0.0 ? std::sqrt(a[0][k]) : 0.0;
  } else {
    cholesky_lanes_split<N>(a, ld, bad);
  }
}

// Largest dimension factored here rather than by psdFactor.
constexpr int kSmallFactorMax = 64;

// L (n x n, leading dimension n) with L L' = V as psdFactor(V, n, L) gives
// it, for a symmetric V with both triangles filled. *lower tells whether L is
// zero above its diagonal. False with psdFactor's message when V is not
// positive semidefinite (or psdFactor fails otherwise).
#if defined(__GNUC__)
#define TESSARO_FLATTEN __attribute__((flatten))
#else
#define TESSARO_FLATTEN
#endif

template <int N>
TESSARO_FLATTEN bool small_psd_factor(const double *V, int n, double *L, bool *lower) {
  if constexpr (N > 0) n = N;
  bool finite = true;
  for (int i = 0; i < n; ++i) finite &= std::isfinite(V[i + static_cast<size_t>(i) * n]);
  // psdFactor refuses a non-finite diagonal before it factors
  if (finite && n <= kSmallFactorMax) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const size_t ij = i + static_cast<size_t>(j) * n;
        L[ij] = i >= j ? V[ij] : 0.0;
      }
    if (cholesky_lower<N>(L, n, n)) {
      *lower = true;
      return true;
    }
  }
  unsigned char flag = 0;
  if (!psdFactor(V, n, L, &flag)) return false;
  bool zero_above = true;
  for (int j = 1; j < n && zero_above; ++j)
    for (int i = 0; i < j; ++i)
      if (L[i + static_cast<size_t>(j) * n] != 0.0) {
        zero_above = false;
        break;
      }
  *lower = zero_above;
  return true;
}

}  // namespace tessaro

#endif
