// The Slepian model record, shared by the lag covariance, the simulation and
// their entry points.
#ifndef TESSARO_SLEPIAN_H
#define TESSARO_SLEPIAN_H

#include "tessaro.h"

// X(t) = mu + (W(t) - W(t-1)) + B (W(t-1) - W(t-2)), W a Brownian motion whose
// increments have covariance Sig per unit time. All arrays column-major. A
// record made by tessaro_slepian_create owns its arrays; the entry points fill
// records that point into R's arrays and own nothing (cov may then be null).
struct tessaro_slepian {
  int n;           // dimension
  double *B;       // n x n MA(1) coefficient
  double *mu;      // n means
  double *factor;  // n x n, factor * factor' = Sig
  double *cov;     // n x n marginal covariance S = Sig + B Sig B', symmetric
};

namespace tessaro {
// tessaro_slepian_sim with the result laid out nt x n x m (time down the
// rows, as simulate() returns it): the same numbers in the same places of
// each path.
bool slepian_sim_rows(const tessaro_slepian *model, const double *t, int nt, int m, double *out,
                      glimmet_rng *rng);
}  // namespace tessaro

#endif
