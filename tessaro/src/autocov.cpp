// Sample autocovariances of a multivariate series, and correlations from lag
// covariance matrices.
#include <cmath>
#include <cstring>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "interrupt.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

namespace {

#if defined(__GNUC__)
// Two doubles processed together (SSE2 on x86-64, NEON on arm64).
typedef double Pair __attribute__((vector_size(16)));
inline Pair load_pair(const double *x) {
  Pair v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
#endif

// Adds sum_{t < len} y_{t+k} y_t' to acc (R x R, column-major) for a few
// series of centred data held series by series (value (i, t) at i ld + t),
// with all R x R sums in registers and two time steps per iteration. This
// replaces a matrix product whose inner dimension (the series length) is far
// larger than its outer ones (R), where a general product runs latency-bound.
template <int R>
void add_lag_sums(const double *Y, int ld, int len, int k, double *acc) {
  double sum[R * R] = {};
  int t = 0;
#if defined(__GNUC__)
  Pair part[R * R] = {};
  for (; t + 2 <= len; t += 2) {
    Pair lead[R], now[R];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
      lead[i] = load_pair(Y + i * ld + k + t);
      now[i] = load_pair(Y + i * ld + t);
    }
#pragma GCC unroll 4
    for (int j = 0; j < R; ++j)
#pragma GCC unroll 4
      for (int i = 0; i < R; ++i) part[j * R + i] += lead[i] * now[j];
  }
  for (int e = 0; e < R * R; ++e) sum[e] = part[e][0] + part[e][1];
#endif
  for (; t < len; ++t)
    for (int j = 0; j < R; ++j)
      for (int i = 0; i < R; ++i) sum[j * R + i] += Y[i * ld + k + t] * Y[j * ld + t];
  for (int e = 0; e < R * R; ++e) acc[e] += sum[e];
}

void add_small_lag_sums(int r, const double *Y, int ld, int len, int k, double *acc) {
  switch (r) {
    case 1:
      return add_lag_sums<1>(Y, ld, len, k, acc);
    case 2:
      return add_lag_sums<2>(Y, ld, len, k, acc);
    case 3:
      return add_lag_sums<3>(Y, ld, len, k, acc);
    default:
      return add_lag_sums<4>(Y, ld, len, k, acc);
  }
}

// Series counts up to this go through add_lag_sums, larger ones through one
// matrix product per lag.
constexpr int kSmallSeries = 4;
// Time steps per block of the small-series path: the block and its K-step
// overlap stay in cache, and no copy of the whole series is made.
constexpr int kBlock = 2048;

// Centred values of time steps t0 .. t0 + rows - 1, series by series with
// leading dimension ld.
void load_centred(bool by_rows, const double *X, int r, int n, const double *mean, int t0, int rows,
                  int ld, double *Y) {
  if (by_rows) {
    for (int u = 0; u < rows; ++u)
      for (int i = 0; i < r; ++i) Y[i * ld + u] = X[(t0 + u) * r + i] - mean[i];
  } else {
    for (int i = 0; i < r; ++i)
      for (int u = 0; u < rows; ++u) Y[i * ld + u] = X[i * n + t0 + u] - mean[i];
  }
}

}  // namespace

extern "C" {

bool tessaro_autocov(const char *layout, const char *type, int r, int n, const double *X, int K,
                     double *S) {
  clear_error();
  if (layout == nullptr || type == nullptr || X == nullptr || S == nullptr || r <= 0 || n <= 0 ||
      K < 0 || K >= n)
    return fail_error("invalid argument");
  const char ty = type[0], lay = layout[0];
  if (ty != 'M' && ty != 'm' && ty != 'C' && ty != 'c') return fail_error("invalid argument");
  if (lay != 'N' && lay != 'n' && lay != 'T' && lay != 't') return fail_error("invalid argument");
  // K < n, so K + 1 cannot overflow.
  if (!fits_product(r, n) || !fits_product(r, r) || !fits_product(r * r, K + 1))
    return fail_error("problem size too large");
  const bool by_rows = lay == 'N' || lay == 'n';
  const bool mean_divisor = ty == 'M' || ty == 'm';
  const bool small = r <= kSmallSeries;
  const int rr = r * r;

  // Y: centred data, series by series. The small-series path holds one block
  // of time steps (plus the K that its lag products reach ahead) at a time;
  // the other path holds the whole series.
  const int ld = small && n - kBlock > K ? kBlock + K : n;
  Work<double> Y, mean, acc;
  if (!Y.alloc(static_cast<size_t>(r) * ld) || !mean.alloc(r) ||
      (small && !acc.alloc(static_cast<size_t>(K + 1) * rr)))
    return fail_error("allocation failed");

  if (by_rows) {
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < r; ++i) mean[i] += X[t * r + i];
    const double inv = 1.0 / n;
    for (int i = 0; i < r; ++i) mean[i] *= inv;
  } else {
    for (int i = 0; i < r; ++i) {
      double sum = 0.0;
      for (int t = 0; t < n; ++t) sum += X[i * n + t];
      mean[i] = sum / n;
    }
  }

  // S_k(i, j) = c_k sum_{t=1}^{n-k} y_{t+k,i} y_{t,j}.
  if (small) {
    for (int t0 = 0; t0 < n; t0 += kBlock) {
      const int rows = n - t0 < ld ? n - t0 : ld;
      if (tessaro::interrupt_pending(static_cast<double>(rows) * (K + 1) * rr)) return false;
      load_centred(by_rows, X, r, n, mean, t0, rows, ld, Y);
      for (int k = 0; k <= K; ++k) {
        // products whose earlier time lies in this block: t0 <= t < t0 + kBlock, t + k < n
        const int len = (n - k - t0 < kBlock ? n - k - t0 : kBlock);
        if (len > 0) add_small_lag_sums(r, Y, ld, len, k, acc + k * rr);
      }
    }
    for (int k = 0; k <= K; ++k) {
      const double c = mean_divisor ? 1.0 / n : 1.0 / (n - k);
      for (int e = 0; e < rr; ++e) S[k * rr + e] = c * acc[k * rr + e];
    }
  } else {
    load_centred(by_rows, X, r, n, mean, 0, n, n, Y);
    const double zero = 0.0;
    for (int k = 0; k <= K; ++k) {
      const int len = n - k;
      if (tessaro::interrupt_pending(static_cast<double>(len) * rr)) return false;
      const double c = mean_divisor ? 1.0 / n : 1.0 / len;
      dgemm_("T", "N", &r, &r, &len, &c, Y + k, &n, Y, &n, &zero, S + k * rr, &r, 1, 1);
    }
  }
  return true;
}

bool tessaro_cov2corr(const double *S, int r, int K, double *R) {
  clear_error();
  if (S == nullptr || R == nullptr || r <= 0 || K < 0) return fail_error("invalid argument");
  if (K == kIntMax || !fits_product(r, r) || !fits_product(r * r, K + 1))
    return fail_error("problem size too large");
  const int rr = r * r;
  const int total = rr * (K + 1);
  if (!tessaro::all_finite(S, total)) return fail_error("nonfinite covariance");
  for (int i = 0; i < r; ++i)
    if (S[i * r + i] <= 0.0) return fail_error("nonpositive variance");

  Work<double> d;
  if (!d.alloc(r)) return fail_error("allocation failed");
  for (int i = 0; i < r; ++i) d[i] = std::sqrt(S[i * r + i]);
  for (int k = 0; k <= K; ++k)
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) {
        const int at = k * rr + j * r + i;
        R[at] = (S[at] / d[i]) / d[j];
      }
  for (int i = 0; i < r; ++i) R[i * r + i] = 1.0;
  return true;
}

}  // extern "C"
