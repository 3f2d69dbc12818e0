// Slepian process simulation at arbitrary strictly increasing times.
//
// X(t_i) - mu = (W(t_i) - W(t_i - 1)) + B (W(t_i - 1) - W(t_i - 2)) depends on
// the Brownian increments over the windows [t_i - 2, t_i - 1] and
// [t_i - 1, t_i]. The 3 nt window boundaries are merged into one sorted list;
// the time axis inside the union of the windows is cut into the elementary
// intervals between consecutive distinct boundaries; each interval gets one
// Gaussian increment, shared by every window that covers it, and each window's
// increment is a running sum over its intervals.
#include <cmath>
#include <cstdint>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "hugepages.h"
#include "interrupt.h"
#include "rng.h"
#include "slepian.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

// A boundary t + offset held exactly as hi + lo (Knuth's two-sum), so that
// t - 1 and t - 2 stay distinct from t and ordered where the double sum rounds.
struct Boundary {
  double hi, lo;
};

Boundary two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return {s, err};
}

bool less(const Boundary &x, const Boundary &y) {
  return x.hi < y.hi || (x.hi == y.hi && x.lo < y.lo);
}

// sum = columns lo .. hi-1 of Y (n rows), from the previous range
// [curLo, curHi): overlapping ranges are updated by their differences. Ranges
// only move forward (lo >= curLo, hi >= curHi).
void windowSum(int lo, int hi, int &curLo, int &curHi, const double *Y, int n, double *sum) {
  int from = curHi;
  if (curHi > lo) {
    for (int j = curLo; j < lo; ++j)
      for (int r = 0; r < n; ++r) sum[r] -= Y[static_cast<size_t>(j) * n + r];
  } else {
    for (int r = 0; r < n; ++r) sum[r] = 0.0;
    from = lo;
  }
  for (int j = from; j < hi; ++j)
    for (int r = 0; r < n; ++r) sum[r] += Y[static_cast<size_t>(j) * n + r];
  curLo = lo;
  curHi = hi;
}

}  // namespace

extern "C" bool tessaro_slepian_sim(const tessaro_slepian *model, const double *t, int nt, int m,
                                    double *out, glimmet_rng *rng) {
  clear_error();
  if (model == nullptr || t == nullptr || out == nullptr || rng == nullptr || nt <= 0 || m <= 0 ||
      model->B == nullptr || model->mu == nullptr || model->factor == nullptr)
    return fail_error("invalid Slepian simulation argument");
  const int n = model->n;
  if (nt > 715827882) return fail_error("problem size too large");
  if (n < 0) return fail_error("problem size too large");
  if (n > 0 && kIntMax / n < nt) return fail_error("problem size too large");
  const int64_t total = static_cast<int64_t>(m) * (static_cast<int64_t>(nt) * n);
  if (total < 0 || total >= (INT64_C(1) << 61)) return fail_error("problem size too large");

  for (int i = 0; i < nt; ++i)
    if (!std::isfinite(t[i]) || (i > 0 && !(t[i] > t[i - 1])))
      return fail_error("t must be finite and strictly increasing");

  const int nb = 3 * nt;
  Work<int> bidx;
  Work<double> sdv;
  if (!bidx.alloc(nb) || !sdv.alloc(nb - 1)) return fail_error("allocation failed");
  tessaro::prefault_output(bidx, sizeof(int) * static_cast<size_t>(nb));
  tessaro::prefault_output(sdv, sizeof(double) * static_cast<size_t>(nb - 1));

  // Merge the three boundary streams t_i - 2 (window starts), t_i - 1
  // (middles) and t_i (ends). bidx[s * nt + i] = number of elementary
  // intervals before boundary i of stream s.
  int pos[3] = {0, 0, 0};
  Boundary head[3] = {two_sum(t[0], -2.0), two_sum(t[0], -1.0), two_sum(t[0], 0.0)};
  Boundary prev = head[0];
  int k = 0, open = 0;
  for (int step = 0; step < nb; ++step) {
    if ((step & 4095) == 0 && tessaro::interrupt_pending(4096 * 8)) return false;
    // Smallest head; on ties starts before middles before ends.
    int s = -1;
    for (int c = 0; c < 3; ++c)
      if (pos[c] < nt && (s < 0 || less(head[c], head[s]))) s = c;
    const Boundary b = head[s];
    if (open > 0 && (b.hi > prev.hi || (b.hi == prev.hi && b.lo > prev.lo))) {
      sdv[k] = std::sqrt((b.hi - prev.hi) + (b.lo - prev.lo));
      ++k;
    }
    bidx[s * nt + pos[s]] = k;
    if (s == 0) ++open;
    if (s == 2) --open;
    if (++pos[s] < nt) head[s] = two_sum(t[pos[s]], static_cast<double>(s - 2));
    prev = b;
  }
  if (n == 0) return true;
  if (kIntMax / n < k) return fail_error("problem size too large");

  const size_t nk = static_cast<size_t>(n) * k;
  Work<double> Z, Y, U;
  if (!Z.alloc(nk) || !Y.alloc(nk) || !U.alloc(2 * static_cast<size_t>(n)))
    return fail_error("allocation failed");
  tessaro::prefault_output(Z, sizeof(double) * nk);
  tessaro::prefault_output(Y, sizeof(double) * nk);
  double *UA = U, *UB = U + n;
  const int *start = bidx, *middle = bidx + nt, *end = bidx + 2 * nt;
  const double one = 1.0, zero = 0.0;
  const size_t path = static_cast<size_t>(n) * nt;

  for (int p = 0; p < m; ++p) {
    if (tessaro::interrupt_pending(static_cast<double>(nk) * (n + 2))) return false;
    // Increment of interval j: L z_j sqrt(length_j), covariance length_j Sig.
    if (!tessaro::rng_mvn(nullptr, &one, 1, static_cast<int64_t>(nk), Z, 1, nullptr, rng))
      return tessaro::fail_rng(rng);
    dgemm_("N", "N", &n, &k, &n, &one, model->factor, &n, Z, &n, &zero, Y, &n, 1, 1);
    for (int j = 0; j < k; ++j) {
      const int len = n, inc = 1;
      dscal_(&len, &sdv[j], Y + static_cast<size_t>(j) * n, &inc);
    }

    int aLo = 0, aHi = 0, bLo = 0, bHi = 0;
    double *X = out + p * path;
    for (int i = 0; i < nt; ++i) {
      if ((i & 4095) == 0 && tessaro::interrupt_pending(4096.0 * n * (n + 4.0))) return false;
      windowSum(start[i], middle[i], aLo, aHi, Y, n, UA);  // W(t_i - 1) - W(t_i - 2)
      windowSum(middle[i], end[i], bLo, bHi, Y, n, UB);    // W(t_i) - W(t_i - 1)
      double *x_i = X + static_cast<size_t>(i) * n;
      for (int r = 0; r < n; ++r) {
        double x = model->mu[r] + UB[r];
        for (int j = 0; j < n; ++j) x = x + model->B[r + static_cast<size_t>(j) * n] * UA[j];
        if (!std::isfinite(x)) return fail_error("Slepian simulated value is not representable");
        x_i[r] = x;
      }
    }
  }
  return true;
}
