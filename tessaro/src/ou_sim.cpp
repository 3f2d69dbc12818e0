// Simulation of OU paths at strictly increasing, possibly irregular times: the
// first observation from the stationary law, each later one from the exact
// Gaussian transition over its gap.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "interrupt.h"
#include "ou.h"
#include "rng.h"
#include "tessaro.h"

using tessaro::Work;

namespace {

// Standard normals are drawn for several time indices per generator call (the
// same numbers in the same order as one call per index), up to about this
// many numbers at once.
const int64_t kDrawBatch = 32768;

// One run of time indices [i, end) that share the factor F (and the
// transition Phi): every path is advanced through the whole run in turn.
struct Run {
  const tessaro_ou *model;
  int m, i, end, i0;
  int64_t per_index;
  const double *z, *F;
  bool lower;  // F has zeros above its diagonal
  const double *Phi;
  double *out;
  size_t path_stride;
};

bool lower_triangular(const double *F, int n) {
  for (int k = 1; k < n; ++k)
    for (int r = 0; r < k; ++r)
      if (F[r + static_cast<size_t>(k) * n] != 0.0) return false;
  return true;
}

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

// Tau form after the first index, Q paths at a time (their recursions are
// independent, so interleaving them hides the latency of each step):
// x_r = d_r sd_r + ((y_r - mu_r) phi_r + mu_r) with d = F w. N is the
// dimension; LOWER says that F is lower triangular. False when a value is not
// finite (the run of these paths is finished first).
template <int N, int Q, bool LOWER>
bool advance_tau_paths(const Run &c, int p0) {
  const double *F = c.F, *sd = c.model->sd, *mu = c.model->mu, *phi = c.Phi;
  double *x[Q];
  const double *w[Q];
  double prev[Q][N];
  TESSARO_UNROLL
  for (int q = 0; q < Q; ++q) {
    x[q] = c.out + static_cast<size_t>(p0 + q) * c.path_stride + static_cast<size_t>(c.i) * N;
    w[q] = c.z + (c.i - c.i0) * c.per_index + static_cast<size_t>(p0 + q) * N;
    TESSARO_UNROLL
    for (int r = 0; r < N; ++r) prev[q][r] = x[q][r - N];
  }
  bool finite = true;
  for (int ki = c.i; ki < c.end; ++ki) {
    TESSARO_UNROLL
    for (int q = 0; q < Q; ++q) {
      TESSARO_UNROLL
      for (int r = 0; r < N; ++r) {
        double d = 0.0;
        // zeros above a triangular F are skipped
        TESSARO_UNROLL
        for (int k = 0; k < (LOWER ? r + 1 : N); ++k) d += F[r + k * N] * w[q][k];
        const double v = d * sd[r] + ((prev[q][r] - mu[r]) * phi[r] + mu[r]);
        x[q][r] = prev[q][r] = v;
        finite &= std::fabs(v) <= DBL_MAX;
      }
      x[q] += N;
      w[q] += c.per_index;
    }
  }
  return finite;
}

// Two paths at a time: with four, the values of a step (previous values, the
// factor, sd, mu, phi) outgrow the 16 SSE registers for N = 3 and spill.
template <int N, bool LOWER>
bool advance_tau_lower(const Run &c) {
  int p = 0;
  for (; p + 2 <= c.m; p += 2)
    if (!advance_tau_paths<N, 2, LOWER>(c, p)) return false;
  for (; p < c.m; ++p)
    if (!advance_tau_paths<N, 1, LOWER>(c, p)) return false;
  return true;
}

template <int N>
bool advance_tau(const Run &c) {
  return c.lower ? advance_tau_lower<N, true>(c) : advance_tau_lower<N, false>(c);
}

// Any run: the first index (stationary draws) or the drift form.
template <int N>
bool advance(const Run &c) {
  const tessaro_ou *model = c.model;
  const bool drift = model->drift != nullptr;
  if constexpr (N > 0) {
    if (!drift && c.i > 0) return advance_tau<N>(c);
  }
  const int n = N > 0 ? N : model->n;
  const double *mu = model->mu, *sd = model->sd, *F = c.F, *Phi = c.Phi;
  for (int p = 0; p < c.m; ++p) {
    double *path = c.out + static_cast<size_t>(p) * c.path_stride;
    for (int ki = c.i; ki < c.end; ++ki) {
      const double *w = c.z + (ki - c.i0) * c.per_index + static_cast<size_t>(p) * n;
      double *x = path + static_cast<size_t>(ki) * n;
      const double *y = x - n;  // the path at the previous index
      for (int r = 0; r < n; ++r) {
        const int kmax = c.lower ? r + 1 : n;
        double d = 0.0;
        for (int k = 0; k < kmax; ++k) d += F[r + static_cast<size_t>(k) * n] * w[k];
        double v;
        if (ki == 0) {
          v = drift ? d + mu[r] : d * sd[r] + mu[r];
        } else if (!drift) {
          v = d * sd[r] + ((y[r] - mu[r]) * Phi[r] + mu[r]);
        } else {
          double e = 0.0;
          for (int k = 0; k < n; ++k) e += (y[k] - mu[k]) * Phi[r + static_cast<size_t>(k) * n];
          v = d + (e + mu[r]);
        }
        x[r] = v;
        if (!std::isfinite(v)) return false;
      }
    }
  }
  return true;
}

bool simulate(const tessaro_ou *model, const double *t, int nt, int m, double *out,
              glimmet_rng *rng) {
  const int n = model->n;
  const size_t nn = static_cast<size_t>(n) * n;
  const int64_t per_index = static_cast<int64_t>(m) * n;  // numbers per time index
  int64_t batch = kDrawBatch / per_index;
  if (batch < 1) batch = 1;
  if (batch > nt) batch = nt;
  const bool drift = model->drift != nullptr;

  Work<double> V, L, Phi, z, work, work2;
  if (!V.alloc(nn) || !L.alloc(nn) || !Phi.alloc(drift ? nn : static_cast<size_t>(n)) ||
      !z.alloc(static_cast<size_t>(batch * per_index)) ||
      (drift && (!work.alloc(4 * nn) || !work2.alloc(nn))))
    return fail_error("allocation failed");

  const double unit = 1.0;
  const size_t path_stride = static_cast<size_t>(nt) * n;
  double g_prev = -1.0;

  // Time indices are taken a batch at a time (one generator call draws the
  // numbers of the whole batch). Inside a batch, a run of indices with the
  // same gap shares one transition, so each path is advanced through the
  // whole run before the next path: the paths lie far apart in out.
  for (int i0 = 0; i0 < nt; i0 += static_cast<int>(batch)) {
    const int i1 = nt - i0 < batch ? nt : i0 + static_cast<int>(batch);
    if (tessaro::interrupt_pending((i1 - i0) * (n + 1.0) * per_index)) return false;
    if (!tessaro::rng_mvn(nullptr, &unit, 1, (i1 - i0) * per_index, z, 1, nullptr, rng))
      return tessaro::fail_rng(rng);

    int i = i0;
    while (i < i1) {
      // Factor of the innovation covariance (and the transition) for index i,
      // and the run of following indices with the same gap.
      const double *F = L;
      int run_end = i + 1;
      if (i == 0) {
        F = model->factor;
      } else {
        const double g = t[i] - t[i - 1];
        if (g != g_prev) {
          if (drift) {
            if (!ouTransition(model, g, Phi, V, work, work2)) return false;
          } else {
            for (int k = 0; k < n; ++k) Phi[k] = std::exp((-g) / model->tau[k]);
            for (int j = 0; j < n; ++j)
              for (int r = 0; r < n; ++r)
                V[r + static_cast<size_t>(j) * n] =
                    -std::expm1((-g) / model->tau[r] - g / model->tau[j]) *
                    model->corr[r + static_cast<size_t>(j) * n];
          }
          if (!psdFactor(V, n, L, nullptr)) return false;
          g_prev = g;
        }
        while (run_end < i1 && t[run_end] - t[run_end - 1] == g_prev) ++run_end;
      }

      const Run run{model, m, i, run_end, i0, per_index, z, F, lower_triangular(F, n), Phi, out,
                    path_stride};
      bool ok;
      switch (n) {
        case 1: ok = advance<1>(run); break;
        case 2: ok = advance<2>(run); break;
        case 3: ok = advance<3>(run); break;
        case 4: ok = advance<4>(run); break;
        default: ok = advance<0>(run); break;
      }
      if (!ok) return fail_error("OU simulated value is not representable");
      i = run_end;
    }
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
  for (int i = 0; i < nt; ++i)
    if (!std::isfinite(t[i]) || (i > 0 && !(t[i] > t[i - 1] && std::isfinite(t[i] - t[i - 1]))))
      return fail_error("t must be finite and strictly increasing with finite gaps");
  return true;
}

}  // namespace tessaro

extern "C" bool tessaro_ou_sim(const tessaro_ou *model, const double *t, int nt, int m,
                               double *out, glimmet_rng *rng) {
  clear_error();
  if (!rng) return fail_error("invalid OU simulation argument");
  if (!tessaro::ou_sim_check(model, t, nt, m, out)) return false;
  return tessaro::with_psd_assertion_held([&] { return simulate(model, t, nt, m, out, rng); });
}
