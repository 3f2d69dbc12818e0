// Sample autocovariances of an irregularly observed multivariate series, in
// bins of the time differences of pairs of observations.
#include <cmath>

#include "buffer.h"
#include "errors.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

extern "C" {

bool tessaro_binned_autocov(const double *t, const double *X, int r, int n, double width, int K,
                            double *S, double *count) {
  clear_error();
  if (t == nullptr || X == nullptr || S == nullptr || count == nullptr || r <= 0 || n <= 0 || K < 0)
    return fail_error("invalid argument");
  if (K == kIntMax || !fits_product(r, n) || !fits_product(r, r) || !fits_product(r * r, K + 1))
    return fail_error("problem size too large");
  if (!std::isfinite(width) || !(width > 0.0))
    return fail_error("bin width must be positive and finite");
  for (int a = 0; a < n; ++a)
    if (!std::isfinite(t[a]) || (a > 0 && t[a] < t[a - 1]))
      return fail_error("times must be finite and non-decreasing");

  const int rr = r * r;
  Work<double> Y, mean;
  if (!Y.alloc(static_cast<size_t>(r) * n) || !mean.alloc(r))
    return fail_error("allocation failed");

  // Centred data, time t in column t.
  for (int a = 0; a < n; ++a)
    for (int i = 0; i < r; ++i) mean[i] += X[static_cast<size_t>(a) * r + i];
  for (int i = 0; i < r; ++i) mean[i] /= n;
  for (int a = 0; a < n; ++a)
    for (int i = 0; i < r; ++i)
      Y[static_cast<size_t>(a) * r + i] = X[static_cast<size_t>(a) * r + i] - mean[i];

  for (int e = 0; e < rr * (K + 1); ++e) S[e] = 0.0;
  for (int k = 0; k <= K; ++k) count[k] = 0.0;

  // Bin k holds the ordered pairs (a, b) whose difference d = t_a - t_b has
  // floor(d / width + 1/2) = k: bin 0 the differences within width / 2 of 0
  // (both orders, and every observation with itself), bin k >= 1 those in
  // [(k - 1/2) width, (k + 1/2) width) with a the later observation. The
  // times are sorted, so the scan from b stops at the first a beyond bin K.
  for (int b = 0; b < n; ++b) {
    const double *yb = Y + static_cast<size_t>(b) * r;
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) S[j * r + i] += yb[i] * yb[j];
    count[0] += 1.0;
    for (int a = b + 1; a < n; ++a) {
      const double bin = std::floor((t[a] - t[b]) / width + 0.5);
      if (!(bin <= K)) break;
      const int k = static_cast<int>(bin);
      const double *ya = Y + static_cast<size_t>(a) * r;
      double *Sk = S + static_cast<size_t>(k) * rr;
      if (k == 0) {
        for (int j = 0; j < r; ++j)
          for (int i = 0; i < r; ++i) Sk[j * r + i] += ya[i] * yb[j] + yb[i] * ya[j];
        count[0] += 2.0;
      } else {
        for (int j = 0; j < r; ++j)
          for (int i = 0; i < r; ++i) Sk[j * r + i] += ya[i] * yb[j];
        count[k] += 1.0;
      }
    }
  }

  // Averages; a bin without pairs has none (NaN).
  for (int k = 0; k <= K; ++k) {
    const double c = count[k] > 0.0 ? count[k] : std::nan("");
    for (int e = 0; e < rr; ++e) S[static_cast<size_t>(k) * rr + e] /= c;
  }
  return true;
}

}  // extern "C"
