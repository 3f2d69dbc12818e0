// Slepian process simulation at arbitrary strictly increasing times.
//
// X(t_i) - mu = (W(t_i) - W(t_i - 1)) + B (W(t_i - 1) - W(t_i - 2)) depends on
// the Brownian increments over the windows [t_i - 2, t_i - 1] and
// [t_i - 1, t_i]. The 3 nt window boundaries are merged into one sorted list;
// the time axis inside the union of the windows is cut into the elementary
// intervals between consecutive distinct boundaries; each interval gets one
// Gaussian increment, shared by every window that covers it, and each window's
// increment is a running sum over its intervals.
//
// A path is produced as it goes: an interval's increment is made when the
// merge reaches its end, the values at t_i when it reaches t_i, and only the
// increments that a window may still subtract are kept (in a ring). The
// normal numbers of a path are drawn a chunk at a time, continuing the
// generator's stream, so they are the numbers of one draw per path.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "buffer.h"
#include "errors.h"
#include "interrupt.h"
#include "rng.h"
#include "slepian.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

#if defined(__GNUC__) && !defined(__clang__)
#define TESSARO_UNROLL _Pragma("GCC unroll 16")
#elif defined(__clang__)
#define TESSARO_UNROLL _Pragma("unroll")
#else
#define TESSARO_UNROLL
#endif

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

// The merge of the three boundary streams t_i - 2 (window starts), t_i - 1
// (middles) and t_i (ends), one boundary per step in increasing order; on
// ties starts before middles before ends.
class Merge {
 public:
  Merge(const double *t, int nt) : t_(t), nt_(nt) {
    head_[0] = two_sum(t[0], -2.0);
    head_[1] = two_sum(t[0], -1.0);
    head_[2] = two_sum(t[0], 0.0);
    prev_ = head_[0];
  }
  // The next boundary: its stream s and its index i in the stream. True when
  // an elementary interval ends there (a window is open and the boundary lies
  // above the previous one), with its length in *length.
  bool step(int *s_out, int *i_out, double *length) {
    int s = pos_[0] < nt_ ? 0 : pos_[1] < nt_ ? 1 : 2;
    for (int c = s + 1; c < 3; ++c)
      if (pos_[c] < nt_ && less(head_[c], head_[s])) s = c;
    const Boundary b = head_[s];
    const bool made = open_ > 0 && (b.hi > prev_.hi || (b.hi == prev_.hi && b.lo > prev_.lo));
    if (made) *length = (b.hi - prev_.hi) + (b.lo - prev_.lo);
    if (s == 0) ++open_;
    if (s == 2) --open_;
    *s_out = s;
    *i_out = pos_[s];
    if (++pos_[s] < nt_) head_[s] = two_sum(t_[pos_[s]], static_cast<double>(s - 2));
    prev_ = b;
    return made;
  }

 private:
  const double *t_;
  int nt_;
  int pos_[3] = {0, 0, 0};
  Boundary head_[3];
  Boundary prev_;
  int open_ = 0;
};

// Grows the power-of-two ring buf (cap entries of width w) to hold at least
// `need` entries, keeping entries [lo, hi) at their index modulo the new
// capacity.
template <typename T>
bool grow_ring(Work<T> &buf, int *cap, int w, int64_t need, int64_t lo, int64_t hi) {
  int64_t c = *cap;
  while (c < need) c *= 2;
  if (c == *cap) return true;
  if (c > kIntMax) return fail_error("allocation failed");
  Work<T> bigger;
  if (!bigger.alloc(static_cast<size_t>(c) * w)) return fail_error("allocation failed");
  for (int64_t j = lo; j < hi; ++j)
    std::memcpy(bigger + static_cast<size_t>(j & (c - 1)) * w,
                buf + static_cast<size_t>(j & (*cap - 1)) * w, sizeof(T) * w);
  buf.swap(bigger);
  *cap = static_cast<int>(c);
  return true;
}

// One path: increments of the elementary intervals, the two running window
// sums, the values. N > 0 fixes the dimension at compile time.
template <int N>
class Path {
 public:
  Path(const tessaro_slepian *model, glimmet_rng *rng) : model_(model), rng_(rng) {
    n_ = N > 0 ? N : model->n;
  }

  bool init(int ring) {
    cap_ = 1;
    while (cap_ < ring) cap_ *= 2;
    chunk_ = kChunkNumbers / n_ > 0 ? kChunkNumbers / n_ : 1;
    if (!Y_.alloc(static_cast<size_t>(cap_) * n_) || !Z_.alloc(static_cast<size_t>(chunk_) * n_) ||
        !U_.alloc(2 * static_cast<size_t>(n_)))
      return fail_error("allocation failed");
    return true;
  }

  // A new path: no interval made yet, empty windows.
  void start() {
    made_ = 0;
    zpos_ = zlen_ = 0;
    aLo_ = aHi_ = bLo_ = bHi_ = 0;
  }

  // The increment of the next interval, of the given length: L z sqrt(length)
  // with the next n normals (L z summed from 0.0 in the order of the columns
  // of L, then scaled). at_least is a count of intervals the path still
  // makes, this one included: numbers are drawn for no more of them.
  bool add_interval(double length, int64_t at_least) {
    if (made_ - aLo_ >= cap_ &&
        !grow_ring(Y_, &cap_, n_, made_ - aLo_ + 1, aLo_, made_))
      return false;
    if (zpos_ == zlen_) {
      const int64_t c = at_least < chunk_ ? at_least : chunk_;
      const double one = 1.0;
      if (!tessaro::rng_mvn(nullptr, &one, 1, c * n_, Z_, 1, nullptr, rng_))
        return tessaro::fail_rng(rng_);
      zpos_ = 0;
      zlen_ = c;
    }
    const double *z = Z_ + static_cast<size_t>(zpos_) * n_;
    double *y = col(made_);
    const double *L = model_->factor;
    const double sd = std::sqrt(length);
    const int n = n_;
    if constexpr (N > 0) {
      TESSARO_UNROLL
      for (int r = 0; r < N; ++r) {
        double v = 0.0;
        TESSARO_UNROLL
        for (int l = 0; l < N; ++l) v = v + z[l] * L[r + l * N];
        y[r] = sd * v;
      }
    } else {
      for (int r = 0; r < n; ++r) y[r] = 0.0;
      for (int l = 0; l < n; ++l) {
        const double zl = z[l];
        const double *Ll = L + static_cast<size_t>(l) * n;
        for (int r = 0; r < n; ++r) y[r] = y[r] + zl * Ll[r];
      }
      for (int r = 0; r < n; ++r) y[r] = sd * y[r];
    }
    ++zpos_;
    ++made_;
    return true;
  }

  // The values at one time, whose window halves are the intervals [s0, s1)
  // and [s1, s2) (all made), into x (component r at x[r * cs]). False at the
  // first value that is not finite, which is not stored.
  bool emit(int s0, int s1, int s2, double *x, size_t cs) {
    double *UA = U_, *UB = U_ + n_;
    window_sum(s0, s1, &aLo_, &aHi_, UA);  // W(t_i - 1) - W(t_i - 2)
    window_sum(s1, s2, &bLo_, &bHi_, UB);  // W(t_i) - W(t_i - 1)
    const double *B = model_->B, *mu = model_->mu;
    const int n = n_;
    if constexpr (N > 0) {
      TESSARO_UNROLL
      for (int r = 0; r < N; ++r) {
        double v = mu[r] + UB[r];
        TESSARO_UNROLL
        for (int j = 0; j < N; ++j) v = v + B[r + j * N] * UA[j];
        if (!(std::fabs(v) <= DBL_MAX)) return false;
        x[r * cs] = v;
      }
    } else {
      for (int r = 0; r < n; ++r) {
        double v = mu[r] + UB[r];
        for (int j = 0; j < n; ++j) v = v + B[r + static_cast<size_t>(j) * n] * UA[j];
        if (!(std::fabs(v) <= DBL_MAX)) return false;
        x[r * cs] = v;
      }
    }
    return true;
  }

 private:
  // Numbers per generator call, about.
  static const int kChunkNumbers = 4096;

  double *col(int64_t j) { return Y_ + static_cast<size_t>(j & (cap_ - 1)) * n_; }

  // sum = increments lo .. hi-1, from the previous range [*curLo, *curHi):
  // overlapping ranges are updated by their differences (the increments
  // that left, then those that entered, one by one in increasing order).
  // Ranges only move forward.
  void window_sum(int lo, int hi, int64_t *curLo, int64_t *curHi, double *sum) {
    const int n = N > 0 ? N : n_;
    int64_t from = *curHi;
    if (*curHi > lo) {
      for (int64_t j = *curLo; j < lo; ++j) {
        const double *y = col(j);
        TESSARO_UNROLL
        for (int r = 0; r < (N > 0 ? N : n); ++r) sum[r] -= y[r];
      }
    } else {
      for (int r = 0; r < n; ++r) sum[r] = 0.0;
      from = lo;
    }
    for (int64_t j = from; j < hi; ++j) {
      const double *y = col(j);
      TESSARO_UNROLL
      for (int r = 0; r < (N > 0 ? N : n); ++r) sum[r] += y[r];
    }
    *curLo = lo;
    *curHi = hi;
  }

  const tessaro_slepian *model_;
  glimmet_rng *rng_;
  int n_;
  int cap_ = 0, chunk_ = 0;
  int64_t made_ = 0, zpos_ = 0, zlen_ = 0;
  int64_t aLo_ = 0, aHi_ = 0, bLo_ = 0, bHi_ = 0;
  Work<double> Y_, Z_, U_;
};

// Shared arguments of the drivers below.
struct Job {
  const tessaro_slepian *model;
  const double *t;
  int nt, m;
  double *out;
  size_t cs, ts, ps;  // strides of component, time index and path in out
  glimmet_rng *rng;
};

const char *const kNotRepresentable = "Slepian simulated value is not representable";

// One path, merging as it goes. The interval counts at a time's window start
// and middle wait in a ring until the merge reaches the time's end (the
// starts run ahead of the ends by the times within two time units).
template <int N>
bool stream_path(const Job &job) {
  const int nt = job.nt;
  Path<N> path(job.model, job.rng);
  Work<int> marks;  // (start, middle) of time index i at 2 (i mod cap)
  int cap = 64;
  if (!path.init(64) || !marks.alloc(2 * static_cast<size_t>(cap)))
    return fail_error("allocation failed");
  path.start();
  Merge merge(job.t, nt);
  int k = 0, ends = 0;  // intervals made, ends met
  for (int64_t step = 0; step < 3 * static_cast<int64_t>(nt); ++step) {
    if ((step & 4095) == 0 && tessaro::interrupt_pending(4096.0 * (N > 0 ? N : job.model->n) * 4))
      return false;
    int s, i;
    double length;
    if (merge.step(&s, &i, &length)) {
      // Each end still to come closes an interval (one ends at every t_i)
      // that is not made yet: that many at least are left, this one included.
      if (!path.add_interval(length, nt - ends)) return false;
      ++k;
    }
    if (s == 2) {
      const int *mark = marks + 2 * (i & (cap - 1));
      if (!path.emit(mark[0], mark[1], k, job.out + static_cast<size_t>(i) * job.ts, job.cs))
        return fail_error(kNotRepresentable);
      ++ends;
    } else {
      if (s == 0 && i - ends >= cap && !grow_ring(marks, &cap, 2, i - ends + 1, ends, i))
        return false;
      marks[2 * (i & (cap - 1)) + s] = k;
    }
  }
  return true;
}

// m paths from one merge: the interval counts of every boundary and the
// interval lengths are kept, and each path is made from them in turn.
template <int N>
bool paths_from_merge(const Job &job) {
  const int nt = job.nt, n = job.model->n;
  Work<int> bidx;  // bidx[s nt + i]: intervals before boundary i of stream s
  Work<double> lengths;
  if (!bidx.alloc(3 * static_cast<size_t>(nt)) || !lengths.alloc(3 * static_cast<size_t>(nt) - 1))
    return fail_error("allocation failed");
  Merge merge(job.t, nt);
  int k = 0;
  for (int64_t step = 0; step < 3 * static_cast<int64_t>(nt); ++step) {
    if ((step & 4095) == 0 && tessaro::interrupt_pending(4096.0 * 8)) return false;
    int s, i;
    double length;
    if (merge.step(&s, &i, &length)) lengths[k++] = length;
    bidx[s * static_cast<size_t>(nt) + i] = k;
  }
  if (n > 0 && kIntMax / n < k) return fail_error("problem size too large");
  const int *first = bidx, *middle = bidx + nt, *end = bidx + 2 * static_cast<size_t>(nt);
  // Increments kept at once: from the start of a time's first window to the
  // end of the next time's second.
  int ring = end[0];
  for (int i = 1; i < nt; ++i)
    if (end[i] - first[i - 1] > ring) ring = end[i] - first[i - 1];
  Path<N> path(job.model, job.rng);
  if (!path.init(ring + 1)) return false;
  for (int p = 0; p < job.m; ++p) {
    path.start();
    double *x = job.out + static_cast<size_t>(p) * job.ps;
    int made = 0;
    for (int i = 0; i < nt; ++i) {
      if ((i & 4095) == 0 && tessaro::interrupt_pending(4096.0 * n * (n + 4.0))) return false;
      for (; made < end[i]; ++made)
        if (!path.add_interval(lengths[made], k - made)) return false;
      if (!path.emit(first[i], middle[i], end[i], x + static_cast<size_t>(i) * job.ts, job.cs))
        return fail_error(kNotRepresentable);
    }
  }
  return true;
}

template <int N>
bool run(const Job &job) {
  // One path is made while merging, unless its count of normal numbers
  // might not fit a 32-bit count (at most 3 nt - 1 intervals): then the
  // merge first counts them.
  const int64_t most = static_cast<int64_t>(job.model->n) * (3 * static_cast<int64_t>(job.nt) - 1);
  if (job.m == 1 && most <= kIntMax) return stream_path<N>(job);
  return paths_from_merge<N>(job);
}

bool simulate(const tessaro_slepian *model, const double *t, int nt, int m, double *out,
              bool rows, glimmet_rng *rng) {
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

  // Finite (|x| <= DBL_MAX fails for infinities and NaN) and increasing,
  // tested without branches.
  bool ok = std::fabs(t[0]) <= DBL_MAX;
  for (int i = 1; i < nt; ++i) ok &= (std::fabs(t[i]) <= DBL_MAX) & (t[i] > t[i - 1]);
  if (!ok) return fail_error("t must be finite and strictly increasing");
  if (n == 0) return true;

  const size_t path = static_cast<size_t>(n) * nt;
  const Job job{model, t, nt, m, out,
                rows ? static_cast<size_t>(nt) : 1, rows ? 1 : static_cast<size_t>(n), path, rng};
  switch (n) {
    case 1: return run<1>(job);
    case 2: return run<2>(job);
    case 3: return run<3>(job);
    case 4: return run<4>(job);
    case 5: return run<5>(job);
    case 6: return run<6>(job);
    case 7: return run<7>(job);
    case 8: return run<8>(job);
    case 9: return run<9>(job);
    case 10: return run<10>(job);
    default: return run<0>(job);
  }
}

}  // namespace

namespace tessaro {

bool slepian_sim_rows(const tessaro_slepian *model, const double *t, int nt, int m, double *out,
                      glimmet_rng *rng) {
  return simulate(model, t, nt, m, out, true, rng);
}

}  // namespace tessaro

extern "C" bool tessaro_slepian_sim(const tessaro_slepian *model, const double *t, int nt, int m,
                                    double *out, glimmet_rng *rng) {
  return simulate(model, t, nt, m, out, false, rng);
}
