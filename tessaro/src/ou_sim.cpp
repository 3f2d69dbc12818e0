// Simulation of OU paths at strictly increasing, possibly irregular times: the
// first observation from the stationary law, each later one from the exact
// Gaussian transition over its gap.
#include <cmath>
#include <cstdint>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "ou.h"
#include "rng.h"
#include "tessaro.h"

using tessaro::Work;

namespace {

// Standard normals are drawn for several time indices per generator call (the
// same numbers in the same order as one call per index), up to about this
// many numbers at once.
const int64_t kDrawBatch = 32768;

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
  const double *mu = model->mu, *sd = model->sd;
  const size_t path_stride = static_cast<size_t>(nt) * n;
  double g_prev = -1.0;

  // Time indices are taken a batch at a time (one generator call draws the
  // numbers of the whole batch). Inside a batch, a run of indices with the
  // same gap shares one transition, so each path is advanced through the
  // whole run before the next path: the paths lie far apart in out.
  for (int i0 = 0; i0 < nt; i0 += static_cast<int>(batch)) {
    const int i1 = nt - i0 < batch ? nt : i0 + static_cast<int>(batch);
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

      for (int p = 0; p < m; ++p) {
        double *path = out + static_cast<size_t>(p) * path_stride;
        for (int k_i = i; k_i < run_end; ++k_i) {
          const double *w = z + (k_i - i0) * per_index + static_cast<size_t>(p) * n;
          double *x = path + static_cast<size_t>(k_i) * n;
          const double *y = x - n;  // the path at the previous index
          for (int r = 0; r < n; ++r) {
            double d = 0.0;
            for (int k = 0; k < n; ++k) d += F[r + static_cast<size_t>(k) * n] * w[k];
            double v;
            if (k_i == 0) {
              v = drift ? d + mu[r] : d * sd[r] + mu[r];
            } else if (drift) {
              double e = 0.0;
              for (int k = 0; k < n; ++k)
                e += (y[k] - mu[k]) * Phi[r + static_cast<size_t>(k) * n];
              v = d + (e + mu[r]);
            } else {
              v = d * sd[r] + ((y[r] - mu[r]) * Phi[r] + mu[r]);
            }
            x[r] = v;
            if (!std::isfinite(v)) return fail_error("OU simulated value is not representable");
          }
        }
      }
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
  bool ok;
  {
    tessaro::PsdAssertionScope scope;
    ok = simulate(model, t, nt, m, out, rng);
  }
  tessaro::raise_pending_psd_assertion();
  return ok;
}
