// Simulation of OU paths at strictly increasing, possibly irregular times: the
// first observation from the stationary law, each later one from the exact
// Gaussian transition over its gap.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "interrupt.h"
#include "ou.h"
#include "rng.h"
#include "small_factor.h"
#include "tessaro.h"

using tessaro::Work;

namespace {

// Standard normals are drawn for several time indices per generator call (the
// same numbers in the same order as one call per index), up to about this
// many numbers at once.
const int64_t kDrawBatch = 32768;

// Where value (component r, time index i, path p) lives in the result:
// r * cs + i * ts + p * ps. The library's layout is n x nt x m (cs = 1,
// ts = n); simulate() takes nt x n x m (time down the rows: cs = nt, ts = 1).
struct Layout {
  size_t cs, ts, ps;
};

// The loops over the dimension and over a group of paths below have constant
// trip counts: ask for them to be unrolled, so that the values stay in
// registers.
#if defined(__GNUC__) && !defined(__clang__)
#define TESSARO_UNROLL _Pragma("GCC unroll 16")
#elif defined(__clang__)
#define TESSARO_UNROLL _Pragma("unroll")
#else
#define TESSARO_UNROLL
#endif

// Transitions of the gaps met so far, a few of them kept: a gap that comes
// back (not only in a run of equal gaps) reuses its transition and factor.
// Direct-mapped on the bits of the gap; one slot when the matrices are large.
class GapCache {
 public:
  bool alloc(int n, bool drift) {
    phi_len_ = drift ? static_cast<size_t>(n) * n : static_cast<size_t>(n);
    nn_ = static_cast<size_t>(n) * n;
    const size_t per_slot = phi_len_ + nn_;
    slots_ = 1;
    while (slots_ < kSlots && per_slot * sizeof(double) * (2 * slots_) <= (size_t{1} << 20))
      slots_ *= 2;
    if (!gaps_.alloc(slots_) || !lower_.alloc(slots_) || !phi_.alloc(phi_len_ * slots_) ||
        !factor_.alloc(nn_ * slots_))
      return false;
    for (int s = 0; s < slots_; ++s) gaps_[s] = -1.0;  // gaps are positive
    return true;
  }
  // The slot of gap g; *hit tells whether it holds g's transition already.
  int slot(double g, bool *hit) const {
    uint64_t bits;
    std::memcpy(&bits, &g, sizeof bits);
    bits ^= bits >> 29;
    bits *= 0x9e3779b97f4a7c15ULL;
    const int s = static_cast<int>(bits >> 40) & (slots_ - 1);
    *hit = gaps_[s] == g;
    return s;
  }
  double *phi(int s) const { return phi_ + phi_len_ * s; }
  double *factor(int s) const { return factor_ + nn_ * s; }
  bool lower(int s) const { return lower_[s] != 0; }
  void fill(int s, double g, bool lower) {
    gaps_[s] = g;
    lower_[s] = lower;
  }

 private:
  static const int kSlots = 8;
  int slots_ = 1;
  size_t phi_len_ = 0, nn_ = 0;
  Work<double> gaps_, phi_, factor_;
  Work<unsigned char> lower_;
};

// State of one simulation.
struct Sim {
  const tessaro_ou *model;
  const double *t;
  int n, nt, m;
  double *out;
  Layout at;
  int64_t per_index;  // normals per time index, m n
  const double *z;    // the normals of the current batch, from index i0 on
  int i0;
  // The transition of the current gap: the factor F of its innovation
  // covariance (zero above the diagonal when lower) and Phi (n x n for the
  // drift form, its diagonal for the tau form).
  const double *F, *Phi;
  bool lower;
  double g_prev;
  GapCache cache;
  double *V, *work, *work2;  // scratch of the transition
  tessaro::OuEigen eigen;     // drift form: the drift's decomposition
};

// Tau form: phi_k = exp(-g / tau_k) and the factor of the innovation
// covariance on the correlation scale, V(r, j) = corr(r, j) (1 - phi_r phi_j).
// With u_k = expm1(-g / tau_k), 1 - phi_r phi_j = -(u_r + u_j + u_r u_j):
// n calls of expm1 instead of n (n + 1) / 2, accurate to a few units in the
// last place (the terms have one sign but for the product, which is at most
// the sum's size). Symmetric to the last bit, so one triangle is computed.
template <int N>
bool tau_transition(const Sim &s, double g, double *phi, double *F, bool *lower) {
  const tessaro_ou *model = s.model;
  const int n = N > 0 ? N : s.n;
  const double *tau = model->tau, *corr = model->corr;
  double *V = s.V;
  double *u = F;  // F is written by the factorization below
  for (int k = 0; k < n; ++k) {
    const double a = (-g) / tau[k];
    phi[k] = std::exp(a);
    u[k] = std::expm1(a);
  }
  for (int j = 0; j < n; ++j)
    for (int r = j; r < n; ++r) {
      const size_t rj = r + static_cast<size_t>(j) * n, jr = j + static_cast<size_t>(r) * n;
      V[rj] = V[jr] = -((u[r] + u[j]) + u[r] * u[j]) * corr[rj];
    }
  return tessaro::small_psd_factor<N>(V, n, F, lower);
}

// Makes s.F, s.Phi and s.lower the transition of gap g.
template <int N>
bool set_gap(Sim &s, double g) {
  bool hit = false;
  const int slot = s.cache.slot(g, &hit);
  double *phi = s.cache.phi(slot), *F = s.cache.factor(slot);
  if (!hit) {
    bool lower = false;
    if (s.model->drift) {
      if (!tessaro::ou_transition(&s.eigen, s.model, g, phi, s.V, s.work, s.work2)) return false;
      if (!tessaro::small_psd_factor<N>(s.V, N > 0 ? N : s.n, F, &lower)) return false;
    } else if (!tau_transition<N>(s, g, phi, F, &lower)) {
      return false;
    }
    s.cache.fill(slot, g, lower);
  }
  s.F = F;
  s.Phi = phi;
  s.lower = s.cache.lower(slot);
  s.g_prev = g;
  return true;
}

// d = F w (F n x n, zeros above the diagonal skipped when LOWER), summed from
// 0.0 in the order of k.
template <int N, bool LOWER>
inline double factor_row(const double *F, const double *w, int n, int r) {
  double d = 0.0;
  if constexpr (N > 0) {
    TESSARO_UNROLL
    for (int k = 0; k < (LOWER ? r + 1 : N); ++k) d += F[r + k * N] * w[k];
  } else {
    const int kmax = LOWER ? r + 1 : n;
    for (int k = 0; k < kmax; ++k) d += F[r + static_cast<size_t>(k) * n] * w[k];
  }
  return d;
}

// Tau form after the first index, over the run [i, end) of one gap, Q paths
// at a time (their recursions are independent, so interleaving them hides
// the latency of each step): x_r = d_r sd_r + ((y_r - mu_r) phi_r + mu_r)
// with d = F w. False when a value is not finite (the run of these paths is
// finished first).
template <int N, int Q, bool LOWER>
bool tau_paths(const Sim &s, int i, int end, int p0) {
  const double *F = s.F, *sd = s.model->sd, *mu = s.model->mu, *phi = s.Phi;
  const size_t cs = s.at.cs, ts = s.at.ts;
  double *x[Q];
  const double *w[Q];
  double prev[Q][N];
  TESSARO_UNROLL
  for (int q = 0; q < Q; ++q) {
    x[q] = s.out + static_cast<size_t>(p0 + q) * s.at.ps + static_cast<size_t>(i) * ts;
    w[q] = s.z + (i - s.i0) * s.per_index + static_cast<size_t>(p0 + q) * N;
    TESSARO_UNROLL
    for (int r = 0; r < N; ++r) prev[q][r] = (x[q] - ts)[r * cs];
  }
  bool finite = true;
  for (int ki = i; ki < end; ++ki) {
    TESSARO_UNROLL
    for (int q = 0; q < Q; ++q) {
      TESSARO_UNROLL
      for (int r = 0; r < N; ++r) {
        const double d = factor_row<N, LOWER>(F, w[q], N, r);
        const double v = d * sd[r] + ((prev[q][r] - mu[r]) * phi[r] + mu[r]);
        x[q][r * cs] = prev[q][r] = v;
        finite &= std::fabs(v) <= DBL_MAX;
      }
      x[q] += ts;
      w[q] += s.per_index;
    }
  }
  return finite;
}

// Two paths at a time: with four, the values of a step (previous values, the
// factor, sd, mu, phi) outgrow the 16 SSE registers for N = 3 and spill.
template <int N, bool LOWER>
bool tau_run(const Sim &s, int i, int end) {
  int p = 0;
  for (; p + 2 <= s.m; p += 2)
    if (!tau_paths<N, 2, LOWER>(s, i, end, p)) return false;
  for (; p < s.m; ++p)
    if (!tau_paths<N, 1, LOWER>(s, i, end, p)) return false;
  return true;
}

// Any run: the first index (stationary draws), the drift form, and the tau
// form above the dimensions with their own kernels.
template <int N, bool LOWER>
bool general_run(const Sim &s, int i, int end) {
  const tessaro_ou *model = s.model;
  const bool drift = model->drift != nullptr;
  const int n = N > 0 ? N : s.n;
  const double *mu = model->mu, *sd = model->sd, *F = s.F, *Phi = s.Phi;
  const size_t cs = s.at.cs, ts = s.at.ts;
  for (int p = 0; p < s.m; ++p) {
    double *path = s.out + static_cast<size_t>(p) * s.at.ps;
    for (int ki = i; ki < end; ++ki) {
      const double *w = s.z + (ki - s.i0) * s.per_index + static_cast<size_t>(p) * n;
      double *x = path + static_cast<size_t>(ki) * ts;
      const double *y = x - ts;  // the path at the previous index
      for (int r = 0; r < n; ++r) {
        const double d = factor_row<N, LOWER>(F, w, n, r);
        double v;
        if (ki == 0) {
          v = drift ? d + mu[r] : d * sd[r] + mu[r];
        } else if (!drift) {
          v = d * sd[r] + ((y[r * cs] - mu[r]) * Phi[r] + mu[r]);
        } else {
          double e = 0.0;
          for (int k = 0; k < n; ++k)
            e += (y[k * cs] - mu[k]) * Phi[r + static_cast<size_t>(k) * n];
          v = d + (e + mu[r]);
        }
        x[r * cs] = v;
        if (!std::isfinite(v)) return false;
      }
    }
  }
  return true;
}

// Drift form after the first index, over the run [i, end) of one gap, paths
// p0 and p1 in the two lanes of each vector (p1 = p0 for a last path on its
// own): x = d + (e + mu) with d = F w and e = Phi (y - mu), each summed from
// 0.0 in the order of the columns, lane by lane the arithmetic of
// general_run. False when a value is not finite (the run is finished first).
template <int N, bool LOWER>
bool drift_pair(const Sim &s, int i, int end, int p0, int p1) {
  using tessaro::Lanes2;
  const double *F = s.F, *Phi = s.Phi, *mu = s.model->mu;
  const size_t cs = s.at.cs, ts = s.at.ts;
  double *x0 = s.out + static_cast<size_t>(p0) * s.at.ps + static_cast<size_t>(i) * ts;
  double *x1 = s.out + static_cast<size_t>(p1) * s.at.ps + static_cast<size_t>(i) * ts;
  const double *w0 = s.z + (i - s.i0) * s.per_index + static_cast<size_t>(p0) * N;
  const double *w1 = s.z + (i - s.i0) * s.per_index + static_cast<size_t>(p1) * N;
  Lanes2 c[N];  // y - mu of the previous index
  TESSARO_UNROLL
  for (int k = 0; k < N; ++k) c[k] = Lanes2{(x0 - ts)[k * cs], (x1 - ts)[k * cs]} - mu[k];
  bool finite = true;
  for (int ki = i; ki < end; ++ki) {
    Lanes2 w[N], v[N];
    TESSARO_UNROLL
    for (int k = 0; k < N; ++k) w[k] = Lanes2{w0[k], w1[k]};
    TESSARO_UNROLL
    for (int r = 0; r < N; ++r) {
      Lanes2 d = {0.0, 0.0}, e = {0.0, 0.0};
      TESSARO_UNROLL
      for (int k = 0; k < (LOWER ? r + 1 : N); ++k) d += F[r + k * N] * w[k];
      TESSARO_UNROLL
      for (int k = 0; k < N; ++k) e += c[k] * Phi[r + k * N];
      v[r] = d + (e + mu[r]);
    }
    TESSARO_UNROLL
    for (int r = 0; r < N; ++r) {
      x0[r * cs] = v[r][0];
      x1[r * cs] = v[r][1];
      finite &= (std::fabs(v[r][0]) <= DBL_MAX) & (std::fabs(v[r][1]) <= DBL_MAX);
      c[r] = v[r] - mu[r];
    }
    x0 += ts;
    x1 += ts;
    w0 += s.per_index;
    w1 += s.per_index;
  }
  return finite;
}

template <int N, bool LOWER>
bool drift_run(const Sim &s, int i, int end) {
  int p = 0;
  for (; p + 2 <= s.m; p += 2)
    if (!drift_pair<N, LOWER>(s, i, end, p, p + 1)) return false;
  if (p < s.m && !drift_pair<N, LOWER>(s, i, end, p, p)) return false;
  return true;
}

template <int N>
bool advance(const Sim &s, int i, int end) {
  if constexpr (N > 0) {
    if (i > 0 && !s.model->drift)
      return s.lower ? tau_run<N, true>(s, i, end) : tau_run<N, false>(s, i, end);
    if (i > 0 && s.model->drift)
      return s.lower ? drift_run<N, true>(s, i, end) : drift_run<N, false>(s, i, end);
  }
  return s.lower ? general_run<N, true>(s, i, end) : general_run<N, false>(s, i, end);
}

// Tau form, the transitions of four new gaps at once (gap g[k] in lane k % 2
// of half k / 2), as tau_transition makes them: phi, and the lower factor of
// V through cholesky_lanes, whose lanes agree with small_psd_factor to the
// last bit. Lanes whose V is not positive definite (or not finite) are marked
// bad and left to set_gap, that is to psdFactor.
template <int N>
struct TauLanes {
  tessaro::Lanes2 F[2][N * N];
  double phi[4][N];
  bool bad[4];
};

template <int N>
void tau_lanes(const Sim &s, const double *g, TauLanes<N> &L) {
  const double *tau = s.model->tau, *corr = s.model->corr;
  tessaro::Lanes2 u[2][N];
  for (int r = 0; r < N; ++r) {
    for (int k = 0; k < 4; ++k) {
      const double a = (-g[k]) / tau[r];
      L.phi[k][r] = std::exp(a);
      u[k / 2][r][k % 2] = std::expm1(a);
    }
  }
  for (int h = 0; h < 2; ++h) {
    tessaro::LaneMask2 bad = {0, 0};
    tessaro::Lanes2 *F = L.F[h];
    const tessaro::Lanes2 *uh = u[h];
    for (int j = 0; j < N; ++j) {
      for (int r = j; r < N; ++r)
        F[r + j * N] = -((uh[r] + uh[j]) + uh[r] * uh[j]) * corr[r + j * N];
      bad |= ~(F[j + j * N] <= DBL_MAX);  // small_psd_factor leaves these to psdFactor
    }
    tessaro::cholesky_lanes<N>(F, N, &bad);
    L.bad[2 * h] = bad[0] != 0;
    L.bad[2 * h + 1] = bad[1] != 0;
  }
}

// One step of one tau-form path: x_r = d_r sd_r + ((prev_r - mu_r) phi_r +
// mu_r), d = F w with F's entries STRIDE doubles apart (zeros above the
// diagonal skipped when LOWER). False when a value is not finite.
template <int N, int STRIDE, bool LOWER>
inline bool tau_step(const Sim &s, const double *F, const double *phi, const double *w,
                     double *prev, double *x) {
  const double *sd = s.model->sd, *mu = s.model->mu;
  const size_t cs = s.at.cs;
  bool finite = true;
  TESSARO_UNROLL
  for (int r = 0; r < N; ++r) {
    double d = 0.0;
    TESSARO_UNROLL
    for (int c = 0; c < (LOWER ? r + 1 : N); ++c) d += F[(r + c * N) * STRIDE] * w[c];
    const double v = d * sd[r] + ((prev[r] - mu[r]) * phi[r] + mu[r]);
    x[r * cs] = prev[r] = v;
    finite &= std::fabs(v) <= DBL_MAX;
  }
  return finite;
}

// Tau form, one path, time indices [i, i1) after the first: each index's
// gap, its transition and the step, the path's values kept in registers.
// Four indices in a row whose gaps are all new (not the gap before, not in
// the cache) get their transitions together.
template <int N>
bool tau_one_path(Sim &s, int i, int i1) {
  const size_t ts = s.at.ts;
  double *x = s.out + static_cast<size_t>(i) * ts;
  const double *w = s.z + (i - s.i0) * s.per_index;
  double prev[N];
  TESSARO_UNROLL
  for (int r = 0; r < N; ++r) prev[r] = (x - ts)[r * s.at.cs];
  bool finite = true;
  TauLanes<N> lanes;
  auto step_cached = [&](double g) {
    if (g != s.g_prev && !set_gap<N>(s, g)) return false;
    finite &= s.lower ? tau_step<N, 1, true>(s, s.F, s.Phi, w, prev, x)
                      : tau_step<N, 1, false>(s, s.F, s.Phi, w, prev, x);
    x += ts;
    w += N;
    return true;
  };
  int ki = i;
  while (ki < i1) {
    bool fresh = N >= 2 && ki + 4 <= i1;
    double g[4];
    double before = s.g_prev;
    for (int k = 0; k < 4 && fresh; ++k) {
      g[k] = s.t[ki + k] - s.t[ki + k - 1];
      bool hit = false;
      s.cache.slot(g[k], &hit);
      fresh = g[k] != before && !hit;
      before = g[k];
    }
    if (!fresh) {
      if (!step_cached(s.t[ki] - s.t[ki - 1])) return false;
      ++ki;
      continue;
    }
    tau_lanes<N>(s, g, lanes);
    for (int k = 0; k < 4; ++k) {
      if (lanes.bad[k]) {
        if (!step_cached(g[k])) return false;
        continue;
      }
      const double *F = reinterpret_cast<const double *>(lanes.F[k / 2]) + k % 2;
      finite &= tau_step<N, 2, true>(s, F, lanes.phi[k], w, prev, x);
      x += ts;
      w += N;
    }
    s.g_prev = -1.0;  // s.F is not the transition of g[3]
    ki += 4;
  }
  return finite || fail_error("OU simulated value is not representable");
}

// The time indices [i0, i1), whose normals are in s.z: runs of one gap share
// one transition, and each path is advanced through the whole run before the
// next path (the paths lie far apart in the result).
template <int N>
bool simulate_batch(Sim &s, int i1) {
  int i = s.i0;
  while (i < i1) {
    if constexpr (N > 0) {
      if (s.m == 1 && !s.model->drift && i > 0) return tau_one_path<N>(s, i, i1);
    }
    int end = i + 1;
    if (i == 0) {
      s.F = s.model->factor;
      s.Phi = nullptr;
      s.lower = true;
      for (int k = 1; k < s.n && s.lower; ++k)
        for (int r = 0; r < k; ++r)
          if (s.model->factor[r + static_cast<size_t>(k) * s.n] != 0.0) {
            s.lower = false;
            break;
          }
    } else {
      const double g = s.t[i] - s.t[i - 1];
      if (g != s.g_prev && !set_gap<N>(s, g)) return false;
      while (end < i1 && s.t[end] - s.t[end - 1] == s.g_prev) ++end;
    }
    if (!advance<N>(s, i, end)) return fail_error("OU simulated value is not representable");
    i = end;
  }
  return true;
}

bool simulate(const tessaro_ou *model, const double *t, int nt, int m, double *out, bool rows,
              glimmet_rng *rng) {
  const int n = model->n;
  const size_t nn = static_cast<size_t>(n) * n;
  const int64_t per_index = static_cast<int64_t>(m) * n;  // numbers per time index
  int64_t batch = kDrawBatch / per_index;
  if (batch < 1) batch = 1;
  if (batch > nt) batch = nt;
  const bool drift = model->drift != nullptr;

  Sim s{};
  Work<double> V, z, work, work2;
  if (!V.alloc(nn) || !s.cache.alloc(n, drift) || !z.alloc(static_cast<size_t>(batch * per_index)) ||
      (drift && (!work.alloc(4 * nn) || !work2.alloc(nn))))
    return fail_error("allocation failed");
  if (drift && !s.eigen.init(model)) return false;
  s.model = model;
  s.t = t;
  s.n = n;
  s.nt = nt;
  s.m = m;
  s.out = out;
  const size_t path = static_cast<size_t>(nt) * n;
  s.at = rows ? Layout{static_cast<size_t>(nt), 1, path} : Layout{1, static_cast<size_t>(n), path};
  s.per_index = per_index;
  s.z = z;
  s.g_prev = -1.0;
  s.V = V;
  s.work = work;
  s.work2 = work2;

  const double unit = 1.0;
  for (int i0 = 0; i0 < nt; i0 += static_cast<int>(batch)) {
    const int i1 = nt - i0 < batch ? nt : i0 + static_cast<int>(batch);
    if (tessaro::interrupt_pending((i1 - i0) * (n + 1.0) * per_index)) return false;
    if (!tessaro::rng_mvn(nullptr, &unit, 1, (i1 - i0) * per_index, z, 1, nullptr, rng))
      return tessaro::fail_rng(rng);
    s.i0 = i0;
    bool ok;
    switch (n) {
      case 1: ok = simulate_batch<1>(s, i1); break;
      case 2: ok = simulate_batch<2>(s, i1); break;
      case 3: ok = simulate_batch<3>(s, i1); break;
      case 4: ok = simulate_batch<4>(s, i1); break;
      case 5: ok = simulate_batch<5>(s, i1); break;
      case 6: ok = simulate_batch<6>(s, i1); break;
      case 7: ok = simulate_batch<7>(s, i1); break;
      case 8: ok = simulate_batch<8>(s, i1); break;
      case 9: ok = simulate_batch<9>(s, i1); break;
      case 10: ok = simulate_batch<10>(s, i1); break;
      default: ok = simulate_batch<0>(s, i1); break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace tessaro {

bool ou_sim_check(const tessaro_ou *model, const double *t, int nt, int m, const double *out) {
  if (!model || !t || !out || nt <= 0 || m <= 0)
    return fail_error("invalid OU simulation argument");
  const int n = model->n;
  if (n < 0 || (n > 0 && kIntMax / n < nt)) return fail_error("problem size too large");
  const int64_t total = static_cast<int64_t>(m) * (static_cast<int64_t>(nt) * n);
  if (total < 0 || total >= (int64_t{1} << 61)) return fail_error("problem size too large");
  // Finite times (|x| <= DBL_MAX fails for infinities and NaN), each above its
  // predecessor by a finite gap; tested without branches, a block at a time.
  bool ok = std::fabs(t[0]) <= DBL_MAX;
  for (int i0 = 1; i0 < nt && ok; i0 += 4096) {
    const int i1 = nt - i0 < 4096 ? nt : i0 + 4096;
    for (int i = i0; i < i1; ++i)
      ok &= (std::fabs(t[i]) <= DBL_MAX) & (t[i] > t[i - 1]) & (std::fabs(t[i] - t[i - 1]) <= DBL_MAX);
  }
  if (!ok) return fail_error("t must be finite and strictly increasing with finite gaps");
  return true;
}

bool ou_sim_checked(const tessaro_ou *model, const double *t, int nt, int m, double *out,
                    bool rows, glimmet_rng *rng) {
  clear_error();
  if (!rng) return fail_error("invalid OU simulation argument");
  return with_psd_assertion_held([&] { return simulate(model, t, nt, m, out, rows, rng); });
}

}  // namespace tessaro

extern "C" bool tessaro_ou_sim(const tessaro_ou *model, const double *t, int nt, int m,
                               double *out, glimmet_rng *rng) {
  clear_error();
  if (!rng) return fail_error("invalid OU simulation argument");
  if (!tessaro::ou_sim_check(model, t, nt, m, out)) return false;
  return tessaro::with_psd_assertion_held(
      [&] { return simulate(model, t, nt, m, out, false, rng); });
}
